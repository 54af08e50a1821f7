/*
 * Turns triplets into per-vertex lists in one of two ways. When the row indices never decrease,
 * each list copies one contiguous run located by prefix sums, in parallel. Otherwise every triplet
 * is appended in one serial pass, keeping storage order.
 */
#include "graph/adjacency.h"

#include <algorithm>
#include <atomic>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::graph {

template <class T>
AdjacencyLists<T> coo_to_adjacency(const CooMatrix<T>& graph) {
    const std::size_t n = graph.n;
    // Entries past the shortest of the three vectors are ignored.
    const std::size_t m = std::min({graph.rows.size(), graph.cols.size(), graph.values.size()});
    std::vector<std::size_t> count(n, 0);
    for (std::size_t e = 0; e < m; ++e) {
        QV_CHECK(graph.rows[e] < n, "graph row index out of range");
        ++count[graph.rows[e]];
    }

    std::atomic<bool> unsorted{false};
    if (m >= 2) {
        // Compares each pair (e, e+1) for e < m - 1, including pairs that straddle chunk
        // boundaries; a chunk starting after the flag is set skips its work.
        core::parallel_chunks(m - 1, 16384, [&](std::size_t, std::size_t lo, std::size_t hi) {
            if (unsorted.load(std::memory_order_relaxed)) return;
            for (std::size_t e = lo; e < hi; ++e)
                if (graph.rows[e] > graph.rows[e + 1]) {
                    unsorted.store(true, std::memory_order_relaxed);
                    return;
                }
        });
    }

    AdjacencyLists<T> lists(n);
    if (!unsorted.load()) {
        std::vector<std::size_t> offsets(n + 1, 0);
        // For example, row counts [2, 0, 3] give offsets [0, 2, 2, 5].
        for (std::size_t i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + count[i];
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                auto& list = lists[i];
                list.reserve(count[i]);
                for (std::size_t e = offsets[i]; e < offsets[i + 1]; ++e)
                    list.emplace_back(graph.cols[e], graph.values[e]);
            },
            256);
    } else {
        for (std::size_t i = 0; i < n; ++i) lists[i].reserve(count[i]);
        for (std::size_t e = 0; e < m; ++e) lists[graph.rows[e]].emplace_back(graph.cols[e], graph.values[e]);
    }
    return lists;
}

template AdjacencyLists<float> coo_to_adjacency<float>(const CooMatrix<float>&);
template AdjacencyLists<double> coo_to_adjacency<double>(const CooMatrix<double>&);

}  // namespace quorvex::graph
