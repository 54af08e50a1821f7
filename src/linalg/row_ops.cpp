/*
 * Two operations on compressed sparse matrices: normalise_rows scales each CSR row in place so its
 * entries sum to one. sum_selected_rows adds up listed major lines into a sparse result sorted by
 * index. Both check the indptr layout with QV_CHECK before reading it.
 */
#include "linalg/row_ops.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/fault.h"

namespace quorvex::linalg {

using core::EmbeddingError;

template <class T>
core::Result<core::Unit, EmbeddingError> normalise_rows(CompressedSparseMatrix<T>& m) {
    // The format is tested before anything is touched, so the NotCsr case leaves the matrix as it
    // was.
    if (!m.is_csr()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::NotCsr));
    QV_CHECK(m.indptr.size() == m.nrow + 1, "normalise_rows: indptr has the wrong length");
    QV_CHECK(m.indptr[m.nrow] <= m.data.size(), "normalise_rows: indptr runs past the data");
    for (std::size_t i = 0; i < m.nrow; ++i) {
        const std::size_t lo = m.indptr[i], hi = m.indptr[i + 1];
        QV_CHECK(lo <= hi, "normalise_rows: indptr decreases");
        T s = T(-0.0);
        for (std::size_t p = lo; p < hi; ++p) s += m.data[p];
        // Only a positive sum scales the row; zero, negative and NaN sums fail this test. Example:
        // {1, 3} sums to 4, r = 0.25, giving {0.25, 0.75}.
        if (s > T(0)) {
            const T r = T(1) / s;
            for (std::size_t p = lo; p < hi; ++p) m.data[p] *= r;
        }
    }
    return core::Unit{};
}

template <class T>
SelectedRowSums<T> sum_selected_rows(const CompressedSparseMatrix<T>& m, const std::vector<std::size_t>& rows) {
    const std::size_t major = m.major_count();
    QV_CHECK(m.indptr.size() == major + 1, "sum_selected_rows: indptr has the wrong length");
    std::unordered_map<std::size_t, T> acc;
    acc.reserve(std::min<std::size_t>(m.ncol, 1u << 20));
    for (std::size_t r : rows) {
        QV_CHECK(r < major, "sum_selected_rows: row " + std::to_string(r) + " out of range (must be below " +
                                std::to_string(major) + ")");
        const std::size_t lo = m.indptr[r], hi = m.indptr[r + 1];
        QV_CHECK(lo <= hi && hi <= m.data.size() && hi <= m.indices.size(),
                 "sum_selected_rows: stored positions out of range");
        for (std::size_t p = lo; p < hi; ++p) {
            auto it = acc.find(m.indices[p]);
            if (it == acc.end())
                acc.emplace(m.indices[p], m.data[p] + T(0));
            else
                it->second = m.data[p] + it->second;
        }
    }
    // The hash map has no fixed order, so entries are sorted by index to make the output
    // reproducible.
    std::vector<std::pair<std::size_t, T>> entries(acc.begin(), acc.end());
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<std::size_t, T>& x, const std::pair<std::size_t, T>& y) { return x.first < y.first; });
    SelectedRowSums<T> out;
    out.columns.reserve(entries.size());
    out.sums.reserve(entries.size());
    for (const auto& e : entries) {
        out.columns.push_back(e.first);
        out.sums.push_back(e.second);
    }
    return out;
}

#define QV_INSTANTIATE(T)                                                                                \
    template core::Result<core::Unit, EmbeddingError> normalise_rows<T>(CompressedSparseMatrix<T>&);   \
    template SelectedRowSums<T> sum_selected_rows<T>(const CompressedSparseMatrix<T>&,                  \
                                                     const std::vector<std::size_t>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::linalg
