// The sequential optimisers of the UMAP layout (SGD and the single-threaded
// Adam) share everything but the move itself: the checks and the flat copy
// of the rows, the directed edge list and its schedule, the per-vertex
// generators, the density preparation of each epoch and the pass over the
// due edges (attraction between both ends, repulsion of the head from
// uniformly drawn vertices), applied at once in edge order. A `Step` turns
// each gradient component into a move:
//   void begin_epoch(std::size_t epoch)        epochs count from 1
//   T attraction(T g) const                    the attraction as applied
//   void pull(T* y, std::size_t head, std::size_t tail, T g)
//                                              coordinates of both ends, g towards the tail
//   void push(T* y, std::size_t head, T g)     coordinate of the head, g away from the sample
//   void end_epoch()
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/embedding_error.h"
#include "core/fault.h"
#include "core/result.h"
#include "embed/density_term.h"
#include "embed/optimiser_params.h"
#include "embed/vertex_rng.h"
#include "graph/adjacency.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// Updates `embedding` (n rows of n_dim values) in place; `density` switches
// on the densMAP term. EmptyData for n = 0, UmapNoEdges for a graph without
// edges; the rows are unchanged on error. Internal faults start with `who`.
template <class T, class Step>
core::Result<core::Unit, core::EmbeddingError> optimise_sequential_edges(std::vector<std::vector<T>>& embedding,
                                                                         const graph::AdjacencyLists<T>& graph,
                                                                         const UmapOptimiserParams<T>& params,
                                                                         const graph::LocalRadii<T>* density,
                                                                         std::uint64_t seed, unsigned verbose,
                                                                         const char* who, Step& step) {
    using core::EmbeddingError;
    const std::string prefix = std::string(who) + ": ";
    const std::size_t n = embedding.size();
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    QV_CHECK(graph.size() <= n, prefix + "more adjacency lists than rows");
    std::optional<DensityState<T>> dstate;
    if (density) dstate = densmap_state_new<T>(n);

    const std::size_t n_dim = embedding[0].size();
    std::vector<T> y;
    y.reserve(n * n_dim);
    for (const auto& row : embedding) {
        QV_CHECK(row.size() == n_dim, prefix + "rows of unequal length");
        y.insert(y.end(), row.begin(), row.end());
    }

    const T a = params.a, b = params.b;
    const T two_ab = (a + a) * b;
    const T two_gamma_b = (params.gamma + params.gamma) * b;
    const PowB<T> pow_b(b);

    const std::vector<UmapEdge<T>> edges = edge_list_from_adjacency(graph);
    if (edges.empty()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::UmapNoEdges));
    for (const auto& e : edges) QV_CHECK(e.tail < n, prefix + "neighbour index out of range");
    EdgeSchedule<T> schedule = edge_schedule_from_edges(edges, params.neg_sample_rate);
    std::vector<core::Xoshiro256pp> rngs = vertex_rngs_new(seed, 0, n);

    const std::size_t n_epochs = params.n_epochs;
    for (std::size_t epoch = 1; epoch <= n_epochs; ++epoch) {
        const T t = static_cast<T>(epoch - 1);
        step.begin_epoch(epoch);
        bool push = false;
        if (dstate && graph::density_active(*density, epoch - 1, n_epochs))
            push = prepare_density_epoch(y.data(), n_dim, graph, a, pow_b, *density, *dstate);
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (!schedule.due(k, t)) continue;
            const std::size_t h = edges[k].head, j = edges[k].tail;
            const T* yh = y.data() + h * n_dim;
            const T* yj = y.data() + j * n_dim;
            if (n_dim > 0) {
                T d2 = T(0);
                for (std::size_t d = 0; d < n_dim; ++d) {
                    const T diff = yh[d] - yj[d];
                    d2 += diff * diff;
                }
                if (d2 >= T(1e-8)) {
                    const T p = pow_b(d2);
                    const T den = p * a + T(1);
                    const T c = (two_ab * p) / (d2 * den);
                    const T tk = push ? edge_density_coefficient(*dstate, h, j, d2, p, a, b, edges[k].weight) : T(0);
                    for (std::size_t d = 0; d < n_dim; ++d) {
                        T g = step.attraction(c * (yj[d] - yh[d]));
                        if (push) g = g + clip4(tk * (yh[d] - yj[d]));
                        step.pull(y.data(), h * n_dim + d, j * n_dim + d, g);
                    }
                }
            }

            schedule.advance(k);
            const std::size_t n_neg = schedule.negative_samples(k, t);
            core::Xoshiro256pp& rng = rngs[h];
            for (std::size_t s = 0; s < n_neg; ++s) {
                const std::size_t v = uniform_index(rng, n);
                if (v == h || n_dim == 0) continue;
                const T* yv = y.data() + v * n_dim;
                const T c = negative_coefficient(yh, yv, n_dim, a, two_gamma_b, pow_b);
                for (std::size_t d = 0; d < n_dim; ++d) step.push(y.data(), h * n_dim + d, (yh[d] - yv[d]) * c);
            }
            schedule.advance_negative(k, n_neg);
        }
        report_epoch(epoch, n_epochs, verbose);
        step.end_epoch();
    }

    for (std::size_t i = 0; i < n; ++i)
        std::copy(y.begin() + static_cast<std::ptrdiff_t>(i * n_dim),
                  y.begin() + static_cast<std::ptrdiff_t>((i + 1) * n_dim), embedding[i].begin());
    return core::Unit{};
}

}  // namespace quorvex::embed
