// Row-compressed (column, value) pairs of a square triplet matrix, its
// transpose, and the generic merge of every row with the same row of the
// transpose under a caller's row rule. The symmetric graphs of the package
// (fuzzy union, joint affinities, kernel symmetrisations) are built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/compact_rows.h"
#include "graph/coo_matrix.h"

namespace quorvex::graph {

// Columns are held in 32 bits: a (column, f32 value) pair takes 8 bytes
// instead of 16, which halves the row-compressed copies a symmetrisation
// holds at once (a million points with 15 neighbours: 240 MB each).
template <class T>
struct ColValue {
    std::uint32_t col;
    T value;
};

// Largest n of the square matrices these pairs describe: every column index
// is below n and fits the 32-bit column.
inline constexpr std::size_t kMaxPairsOrder = std::size_t{1} << 32;

template <class T>
struct CsrPairs {
    std::vector<std::size_t> offsets;  // n + 1 row starts
    std::vector<ColValue<T>> pairs;    // sorted by column within a row; duplicates keep input order
    std::size_t n_rows() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    const ColValue<T>* row_begin(std::size_t i) const { return pairs.data() + offsets[i]; }
    const ColValue<T>* row_end(std::size_t i) const { return pairs.data() + offsets[i + 1]; }
};

// Row-compressed form; every index must be below coo.n and coo.n at most
// kMaxPairsOrder (internal fault otherwise).
template <class T>
CsrPairs<T> coo_to_csr_pairs(const CooMatrix<T>& coo);

// Transpose of an n x n CsrPairs; rows of the result list their columns in
// ascending order.
template <class T>
CsrPairs<T> transpose_csr_pairs(const CsrPairs<T>& csr, std::size_t n);

// Walks row i of A and row i of its transpose together: for every distinct
// column u, calls f(u, a, b) with a (resp. b) the value of the last entry of
// A's (resp. AT's) run at column u, or 0 when absent.
template <class T, class F>
void merge_row_walk(const CsrPairs<T>& a, const CsrPairs<T>& at, std::size_t i, F&& f) {
    const ColValue<T>* pa = a.row_begin(i);
    const ColValue<T>* ea = a.row_end(i);
    const ColValue<T>* pb = at.row_begin(i);
    const ColValue<T>* eb = at.row_end(i);
    while (pa != ea || pb != eb) {
        std::size_t u;
        if (pa == ea)
            u = pb->col;
        else if (pb == eb)
            u = pa->col;
        else
            u = pa->col < pb->col ? pa->col : pb->col;
        T va = T(0), vb = T(0);
        while (pa != ea && pa->col == u) va = (pa++)->value;
        while (pb != eb && pb->col == u) vb = (pb++)->value;
        f(u, va, vb);
    }
}

// Number of distinct columns of row i of A together with row i of AT.
template <class T>
std::size_t union_row_count(const CsrPairs<T>& a, const CsrPairs<T>& at, std::size_t i) {
    std::size_t count = 0;
    merge_row_walk(a, at, i, [&](std::size_t, T, T) { ++count; });
    return count;
}

// Prefix sums of counts: n + 1 offsets starting at 0.
std::vector<std::size_t> prefix_offsets(const std::vector<std::size_t>& counts);

// Merges every row of `a` (n x n, each row sorted by column) with the same
// row of its transpose into the lean row form. `rule(u, a, b, value)`
// decides for column u whether the pair enters the result (return true) and
// sets its value; it must give the same answer for the same arguments, as
// it runs once to size every row exactly and once to fill it. Columns
// ascend within a row. `a` is taken over; at the most it lives beside its
// transpose and the result, and no row is held twice.
template <class T, class Rule>
CompactRows<T> merge_with_transpose(CsrPairs<T>&& pairs, Rule&& rule) {
    CsrPairs<T> a = std::move(pairs);
    pairs = CsrPairs<T>{};
    const std::size_t n = a.n_rows();
    CompactRows<T> out;
    out.offsets.assign(n + 1, 0);
    if (n == 0 || a.pairs.empty()) return out;
    const CsrPairs<T> at = transpose_csr_pairs(a, n);

    std::vector<std::size_t> kept(n, 0);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            std::size_t used = 0;
            merge_row_walk(a, at, i, [&](std::size_t u, T va, T vb) {
                T value{};
                if (rule(u, va, vb, value)) ++used;
            });
            kept[i] = used;
        },
        64);
    for (std::size_t i = 0; i < n; ++i) out.offsets[i + 1] = out.offsets[i] + kept[i];
    kept = std::vector<std::size_t>();
    const std::size_t m = out.offsets[n];
    out.cols.resize(m);
    out.values.resize(m);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            std::size_t at_entry = out.offsets[i];
            const std::size_t end = out.offsets[i + 1];
            merge_row_walk(a, at, i, [&](std::size_t u, T va, T vb) {
                T value{};
                if (!rule(u, va, vb, value)) return;
                QV_CHECK(at_entry < end, "merged row outgrows its count");
                out.cols[at_entry] = static_cast<std::uint32_t>(u);
                out.values[at_entry] = value;
                ++at_entry;
            });
            QV_CHECK(at_entry == end, "merged row falls short of its count");
        },
        64);
    return out;
}

// As merge_with_transpose, from and to triplets: the result is grouped by
// row in ascending order, columns ascending within a row. `coo` is taken
// over.
template <class T, class Rule>
CooMatrix<T> symmetrise_with_transpose(CooMatrix<T>&& coo, Rule&& rule) {
    const std::size_t n = coo.n;
    if (n == 0 || coo.values.empty()) {
        coo = CooMatrix<T>{};
        CooMatrix<T> out;
        out.n = n;
        return out;
    }
    CsrPairs<T> a = coo_to_csr_pairs(coo);
    coo = CooMatrix<T>{};
    return compact_rows_to_coo(merge_with_transpose(std::move(a), std::forward<Rule>(rule)));
}

}  // namespace quorvex::graph

namespace quorvex::graph {

// Row rule of symmetrise_with_transpose: value (a + b) x scale, kept when it
// is above `threshold` (joint t-SNE affinities take 1 / (2n) and 0, additive
// kernel symmetrisation 0.5).
template <class T>
struct ScaledSumRule {
    T scale;
    T threshold;
    bool operator()(std::size_t, T a, T b, T& value) const {
        value = (a + b) * scale;
        return value > threshold;
    }
};

}  // namespace quorvex::graph
