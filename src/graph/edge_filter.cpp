/*
 * Drops weak edges in place: a parallel maximum sets the threshold, each chunk compacts its kept
 * edges in parallel, and a serial pass slides the packed runs together in order.
 */
#include "graph/edge_filter.h"

#include <algorithm>
#include <vector>

#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/parallel.h"

namespace quorvex::graph {

namespace {
constexpr std::size_t kChunk = 16384;
}

template <class T>
CooMatrix<T> filter_weak_edges(CooMatrix<T>&& graph, std::size_t n_epochs, unsigned verbose) {
    const std::size_t m = graph.values.size();
    QV_CHECK(graph.rows.size() == m && graph.cols.size() == m, "triplet lists of unequal length");
    // This also avoids dividing by zero below.
    if (n_epochs == 0) return std::move(graph);

    // The fold starts at 0, so an empty or all-negative graph gives threshold 0, and NaN weights
    // never win a comparison.
    const T largest = core::parallel_fold(
        m, kChunk, T(0),
        [&](std::size_t lo, std::size_t hi) {
            T acc = T(0);
            for (std::size_t e = lo; e < hi; ++e)
                if (graph.values[e] > acc) acc = graph.values[e];
            return acc;
        },
        [](T acc, T part) { return part > acc ? part : acc; });
    // For example, a largest weight of 1 and 200 epochs give 0.005: a weight of 0.004 goes, and
    // 0.005 stays.
    const T threshold = largest / static_cast<T>(n_epochs);

    // In place: every chunk first packs its kept edges at its own start (a
    // chunk writes only below what it reads), then the packed runs move down
    // to their final places in chunk order.
    const std::size_t n_chunks = (m + kChunk - 1) / kChunk;
    std::vector<std::size_t> counts(n_chunks, 0);
    core::parallel_chunks(m, kChunk, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        std::size_t at = lo;
        for (std::size_t e = lo; e < hi; ++e) {
            // Written as a negated >= so that NaN weights are dropped too.
            if (!(graph.values[e] >= threshold)) continue;
            graph.rows[at] = graph.rows[e];
            graph.cols[at] = graph.cols[e];
            graph.values[at] = graph.values[e];
            ++at;
        }
        counts[c] = at - lo;
    });
    std::size_t kept = 0;
    for (std::size_t c = 0; c < n_chunks; ++c) {
        const std::size_t lo = c * kChunk;
        // kept never exceeds lo, so each run moves down to a start outside its own range, which
        // std::move allows. For example, 10000 kept in chunk 0 moves chunk 1's run from 16384 down
        // to 10000.
        if (kept != lo) {
            std::move(graph.rows.begin() + lo, graph.rows.begin() + lo + counts[c], graph.rows.begin() + kept);
            std::move(graph.cols.begin() + lo, graph.cols.begin() + lo + counts[c], graph.cols.begin() + kept);
            std::move(graph.values.begin() + lo, graph.values.begin() + lo + counts[c], graph.values.begin() + kept);
        }
        kept += counts[c];
    }
    graph.rows.resize(kept);
    graph.cols.resize(kept);
    graph.values.resize(kept);
    if (verbose == 2) core::log_line(" Filtered out " + core::group_digits(m - kept) + " weak edges.");
    return std::move(graph);
}

template CooMatrix<float> filter_weak_edges<float>(CooMatrix<float>&&, std::size_t, unsigned);
template CooMatrix<double> filter_weak_edges<double>(CooMatrix<double>&&, std::size_t, unsigned);

}  // namespace quorvex::graph
