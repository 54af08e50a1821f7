/*
 * Converts between triplets and row-compressed storage, releasing each source vector as soon as it
 * is used up so peak memory stays near one copy. Row starts come from counting entries per row and
 * a prefix sum. Triplets already grouped by row are copied straight across; others are placed by a
 * counting sort.
 */
#include "graph/compact_rows.h"

#include <algorithm>
#include <utility>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::graph {

template <class T>
CompactRows<T> coo_to_compact_rows(CooMatrix<T>&& graph) {
    CooMatrix<T> g = std::move(graph);
    // Leaves the caller's matrix empty rather than in a moved-from state.
    graph = CooMatrix<T>{};
    const std::size_t n = g.n;
    QV_CHECK(n <= 0xFFFFFFFFull, "too many points for 32-bit neighbour indices");
    const std::size_t m = std::min({g.rows.size(), g.cols.size(), g.values.size()});
    CompactRows<T> out;
    out.offsets.assign(n + 1, 0);
    bool sorted = true;
    for (std::size_t e = 0; e < m; ++e) {
        QV_CHECK(g.rows[e] < n, "graph row index out of range");
        QV_CHECK(g.cols[e] < n, "graph column index out of range");
        // Counts go one slot ahead, so the prefix sum below turns offsets[i] into the start of row
        // i.
        ++out.offsets[g.rows[e] + 1];
        if (e > 0 && g.rows[e - 1] > g.rows[e]) sorted = false;
    }
    for (std::size_t i = 0; i < n; ++i) out.offsets[i + 1] += out.offsets[i];

    if (sorted) {
        // the triplets already run row by row: the values keep their place
        g.rows = std::vector<std::size_t>();
        out.cols.resize(m);
        core::parallel_for(
            0, m, [&](std::size_t e) { out.cols[e] = static_cast<std::uint32_t>(g.cols[e]); }, 16384);
        g.cols = std::vector<std::size_t>();
        g.values.resize(m);
        out.values = std::move(g.values);
        return out;
    }
    // cursor holds each row's next free slot. For example, rows [1, 0, 1] with n = 2 give offsets
    // [0, 1, 3], so the entries land at 1, 0 and 2.
    std::vector<std::size_t> cursor(out.offsets.begin(), out.offsets.end() - 1);
    out.cols.resize(m);
    for (std::size_t e = 0; e < m; ++e) out.cols[cursor[g.rows[e]]++] = static_cast<std::uint32_t>(g.cols[e]);
    g.cols = std::vector<std::size_t>();
    // The cursors are reset to the row starts so values land exactly where their columns did;
    // g.rows must survive until this second pass.
    std::copy(out.offsets.begin(), out.offsets.end() - 1, cursor.begin());
    out.values.resize(m);
    for (std::size_t e = 0; e < m; ++e) out.values[cursor[g.rows[e]]++] = g.values[e];
    return out;
}

template <class T>
CooMatrix<T> compact_rows_to_coo(CompactRows<T>&& rows) {
    CompactRows<T> r = std::move(rows);
    rows = CompactRows<T>{};
    const std::size_t n = r.n_rows();
    const std::size_t m = std::min(r.cols.size(), r.values.size());
    QV_CHECK(n == 0 || r.offsets[n] == m, "row offsets and entries disagree");
    CooMatrix<T> out;
    out.n = n;
    out.rows.resize(m);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            // Each row fills only its own offset range, so the parallel writes never overlap.
            std::fill(out.rows.data() + r.offsets[i], out.rows.data() + r.offsets[i + 1], i);
        },
        1024);
    r.offsets = std::vector<std::size_t>();
    out.cols.resize(m);
    core::parallel_for(
        0, m, [&](std::size_t e) { out.cols[e] = r.cols[e]; }, 16384);
    r.cols = std::vector<std::uint32_t>();
    r.values.resize(m);
    out.values = std::move(r.values);
    return out;
}

template CompactRows<float> coo_to_compact_rows<float>(CooMatrix<float>&&);
template CompactRows<double> coo_to_compact_rows<double>(CooMatrix<double>&&);
template CooMatrix<float> compact_rows_to_coo<float>(CompactRows<float>&&);
template CooMatrix<double> compact_rows_to_coo<double>(CompactRows<double>&&);

}  // namespace quorvex::graph
