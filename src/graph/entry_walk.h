// The stored entries of a graph in either form, triplets or compact rows,
// walked in storage order, for code that reads both without converting one
// into the other.
#pragma once

#include <cstddef>
#include <string>

#include "core/fault.h"
#include "graph/compact_rows.h"
#include "graph/coo_matrix.h"

namespace quorvex::graph {

template <class T>
std::size_t vertex_count(const CooMatrix<T>& g) {
    return g.n;
}
template <class T>
std::size_t vertex_count(const CompactRows<T>& g) {
    return g.n_rows();
}

template <class T>
std::size_t entry_count(const CooMatrix<T>& g) {
    return g.values.size();
}
template <class T>
std::size_t entry_count(const CompactRows<T>& g) {
    return g.values.size();
}

// Internal fault, naming `who`, unless the lists agree in length and every
// index lies below the vertex count.
template <class T>
void check_entries(const CooMatrix<T>& g, const char* who) {
    const std::size_t m = g.values.size();
    QV_CHECK(g.rows.size() == m && g.cols.size() == m, std::string(who) + ": triplet lists differ in length");
    for (std::size_t k = 0; k < m; ++k)
        QV_CHECK(g.rows[k] < g.n && g.cols[k] < g.n, std::string(who) + ": graph index out of range");
}
template <class T>
void check_entries(const CompactRows<T>& g, const char* who) {
    const std::size_t n = g.n_rows();
    const std::size_t m = g.values.size();
    QV_CHECK(g.cols.size() == m && (n == 0 ? m == 0 : g.offsets[0] == 0 && g.offsets[n] == m),
             std::string(who) + ": row lists differ in length");
    for (std::size_t i = 0; i < n; ++i)
        QV_CHECK(g.offsets[i] <= g.offsets[i + 1], std::string(who) + ": row offsets decrease");
    for (std::size_t e = 0; e < m; ++e) QV_CHECK(g.cols[e] < n, std::string(who) + ": graph index out of range");
}

// f(row, column, value) for every stored entry, in storage order.
template <class T, class F>
void for_each_entry(const CooMatrix<T>& g, F&& f) {
    for (std::size_t k = 0; k < g.values.size(); ++k) f(g.rows[k], g.cols[k], g.values[k]);
}
template <class T, class F>
void for_each_entry(const CompactRows<T>& g, F&& f) {
    for (std::size_t i = 0; i + 1 < g.offsets.size(); ++i)
        for (std::size_t e = g.offsets[i]; e < g.offsets[i + 1]; ++e) f(i, std::size_t{g.cols[e]}, g.values[e]);
}

}  // namespace quorvex::graph
