/*
 * Converts triplet graphs into row-compressed (column, value) pairs and transposes them, both by
 * counting sort. Each conversion counts entries per target row, prefix-sums the counts into
 * offsets, then scatters entries through per-row cursors. Columns are stored as 32-bit values, so
 * both conversions refuse graphs of more than kMaxPairsOrder vertices.
 */
#include "graph/row_merge.h"

#include <algorithm>

namespace quorvex::graph {

// Example: counts [2, 0, 3] give offsets [0, 2, 2, 5].
std::vector<std::size_t> prefix_offsets(const std::vector<std::size_t>& counts) {
    std::vector<std::size_t> offsets(counts.size() + 1, 0);
    for (std::size_t i = 0; i < counts.size(); ++i) offsets[i + 1] = offsets[i] + counts[i];
    return offsets;
}

template <class T>
CsrPairs<T> coo_to_csr_pairs(const CooMatrix<T>& coo) {
    const std::size_t n = coo.n;
    const std::size_t m = coo.values.size();
    QV_CHECK(coo.rows.size() == m && coo.cols.size() == m, "triplet lists of unequal length");
    QV_CHECK(n <= kMaxPairsOrder, "graph too large for 32-bit column indices");
    CsrPairs<T> csr;
    csr.offsets.assign(n + 1, 0);
    for (std::size_t e = 0; e < m; ++e) {
        QV_CHECK(coo.rows[e] < n && coo.cols[e] < n, "graph index out of range");
        // Counting at offsets[row + 1] makes the prefix sum below produce each row's start
        // position.
        ++csr.offsets[coo.rows[e] + 1];
    }
    for (std::size_t i = 0; i < n; ++i) csr.offsets[i + 1] += csr.offsets[i];
    std::vector<std::size_t> next(csr.offsets.begin(), csr.offsets.end() - 1);
    csr.pairs.assign(m, ColValue<T>{0, T(0)});
    // Entries are scattered in input order, so each row holds its entries in the order given until
    // it is sorted.
    for (std::size_t e = 0; e < m; ++e) csr.pairs[next[coo.rows[e]]++] = ColValue<T>{static_cast<std::uint32_t>(coo.cols[e]), coo.values[e]};
    // The stable sort orders each row by column while equal columns keep input order. Rows occupy
    // disjoint ranges, so they can be sorted in parallel.
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            std::stable_sort(csr.pairs.begin() + static_cast<std::ptrdiff_t>(csr.offsets[i]),
                             csr.pairs.begin() + static_cast<std::ptrdiff_t>(csr.offsets[i + 1]),
                             [](const ColValue<T>& x, const ColValue<T>& y) { return x.col < y.col; });
        },
        64);
    return csr;
}

template <class T>
CsrPairs<T> transpose_csr_pairs(const CsrPairs<T>& csr, std::size_t n) {
    QV_CHECK(n <= kMaxPairsOrder, "graph too large for 32-bit column indices");
    CsrPairs<T> t;
    t.offsets.assign(n + 1, 0);
    for (const auto& p : csr.pairs) {
        QV_CHECK(p.col < n, "graph index out of range");
        ++t.offsets[p.col + 1];
    }
    for (std::size_t i = 0; i < n; ++i) t.offsets[i + 1] += t.offsets[i];
    std::vector<std::size_t> next(t.offsets.begin(), t.offsets.end() - 1);
    t.pairs.assign(csr.pairs.size(), ColValue<T>{0, T(0)});
    const std::size_t rows = csr.n_rows();
    QV_CHECK(rows <= n, "graph index out of range");
    // Source rows are visited in ascending order, so each transposed row receives its columns
    // already in ascending order and needs no sort.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t e = csr.offsets[i]; e < csr.offsets[i + 1]; ++e)
            t.pairs[next[csr.pairs[e].col]++] = ColValue<T>{static_cast<std::uint32_t>(i), csr.pairs[e].value};
    return t;
}

template CsrPairs<float> coo_to_csr_pairs<float>(const CooMatrix<float>&);
template CsrPairs<double> coo_to_csr_pairs<double>(const CooMatrix<double>&);
template CsrPairs<float> transpose_csr_pairs<float>(const CsrPairs<float>&, std::size_t);
template CsrPairs<double> transpose_csr_pairs<double>(const CsrPairs<double>&, std::size_t);

}  // namespace quorvex::graph
