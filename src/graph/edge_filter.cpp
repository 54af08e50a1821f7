#include "graph/edge_filter.h"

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
    if (n_epochs == 0) return std::move(graph);

    const T largest = core::parallel_fold(
        m, kChunk, T(0),
        [&](std::size_t lo, std::size_t hi) {
            T acc = T(0);
            for (std::size_t e = lo; e < hi; ++e)
                if (graph.values[e] > acc) acc = graph.values[e];
            return acc;
        },
        [](T acc, T part) { return part > acc ? part : acc; });
    const T threshold = largest / static_cast<T>(n_epochs);

    const std::size_t n_chunks = (m + kChunk - 1) / kChunk;
    std::vector<std::size_t> counts(n_chunks, 0);
    core::parallel_chunks(m, kChunk, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        std::size_t k = 0;
        for (std::size_t e = lo; e < hi; ++e) k += graph.values[e] >= threshold;
        counts[c] = k;
    });
    std::vector<std::size_t> offsets(n_chunks + 1, 0);
    for (std::size_t c = 0; c < n_chunks; ++c) offsets[c + 1] = offsets[c] + counts[c];
    const std::size_t kept = offsets[n_chunks];

    CooMatrix<T> out;
    out.n = graph.n;
    out.rows.resize(kept);
    out.cols.resize(kept);
    out.values.resize(kept);
    core::parallel_chunks(m, kChunk, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        std::size_t at = offsets[c];
        for (std::size_t e = lo; e < hi; ++e) {
            if (!(graph.values[e] >= threshold)) continue;
            out.rows[at] = graph.rows[e];
            out.cols[at] = graph.cols[e];
            out.values[at] = graph.values[e];
            ++at;
        }
    });
    if (verbose == 2) core::log_line(" Filtered out " + core::group_digits(m - kept) + " weak edges.");
    graph = CooMatrix<T>{};
    return out;
}

template CooMatrix<float> filter_weak_edges<float>(CooMatrix<float>&&, std::size_t, unsigned);
template CooMatrix<double> filter_weak_edges<double>(CooMatrix<double>&&, std::size_t, unsigned);

}  // namespace quorvex::graph
