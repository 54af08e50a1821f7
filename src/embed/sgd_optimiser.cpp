#include "embed/sgd_optimiser.h"

#include <optional>

#include "core/fault.h"
#include "embed/density_term.h"
#include "embed/vertex_rng.h"

namespace quorvex::embed {

template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_sgd(std::vector<std::vector<T>>& embedding,
                                                                 const graph::AdjacencyLists<T>& graph,
                                                                 const UmapOptimiserParams<T>& params,
                                                                 std::uint64_t seed, unsigned verbose,
                                                                 const std::common_type_t<graph::LocalRadii<T>>* density) {
    using core::EmbeddingError;
    const std::size_t n = embedding.size();
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    const std::size_t n_dim = embedding[0].size();
    QV_CHECK(graph.size() <= n, "more adjacency lists than embedding rows");
    std::optional<DensityState<T>> dstate;
    if (density) dstate = densmap_state_new<T>(n);

    std::vector<T> y;
    y.reserve(n * n_dim);
    for (const auto& row : embedding) {
        QV_CHECK(row.size() == n_dim, "embedding rows of unequal length");
        y.insert(y.end(), row.begin(), row.end());
    }

    const T a = params.a;
    const T b = params.b;
    const T two_ab = (a + a) * b;
    const T two_gamma_b = (params.gamma + params.gamma) * b;
    const PowB<T> pow_b(b);

    const std::vector<UmapEdge<T>> edges = edge_list_from_adjacency(graph);
    if (edges.empty()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::UmapNoEdges));
    for (const auto& e : edges) QV_CHECK(e.tail < n, "graph index out of range");
    EdgeSchedule<T> schedule = edge_schedule_from_edges(edges, params.neg_sample_rate);
    const std::vector<T> lr_table = learning_rate_table(params.lr, params.n_epochs);
    std::vector<core::Xoshiro256pp> rngs = vertex_rngs_new(seed, 0, n);

    const std::size_t n_epochs = params.n_epochs;
    for (std::size_t epoch = 1; epoch <= n_epochs; ++epoch) {
        const T t = static_cast<T>(epoch - 1);
        const T lr = lr_table[epoch - 1];
        bool push = false;
        if (dstate && graph::density_active(*density, epoch - 1, n_epochs))
            push = prepare_density_epoch(y.data(), n_dim, graph, a, pow_b, *density, *dstate);
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (!schedule.due(k, t)) continue;
            const std::size_t h = edges[k].head;
            const std::size_t j = edges[k].tail;
            T* yh = y.data() + h * n_dim;
            T* yj = y.data() + j * n_dim;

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
                        T g = clip4(c * (yj[d] - yh[d]));
                        if (push) g = g + clip4(tk * (yh[d] - yj[d]));
                        const T step = g * lr;
                        yh[d] = yh[d] + step;
                        yj[d] = yj[d] - step;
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
                T d2 = T(0);
                for (std::size_t d = 0; d < n_dim; ++d) {
                    const T diff = yh[d] - yv[d];
                    d2 += diff * diff;
                }
                d2 += T(0.001);
                const T p = pow_b(d2);
                const T c = clip4(two_gamma_b / (d2 * (p * a + T(1))));
                for (std::size_t d = 0; d < n_dim; ++d) yh[d] = (yh[d] - yv[d]) * c * lr + yh[d];
            }
            schedule.advance_negative(k, n_neg);
        }
        report_epoch(epoch, n_epochs, verbose);
    }

    for (std::size_t i = 0; i < n; ++i)
        std::copy(y.begin() + static_cast<std::ptrdiff_t>(i * n_dim),
                  y.begin() + static_cast<std::ptrdiff_t>((i + 1) * n_dim), embedding[i].begin());
    return core::Unit{};
}

template core::Result<core::Unit, core::EmbeddingError> optimise_umap_sgd<float>(std::vector<std::vector<float>>&,
                                                                                 const graph::AdjacencyLists<float>&,
                                                                                 const UmapOptimiserParams<float>&,
                                                                                 std::uint64_t, unsigned,
                                                                                 const graph::LocalRadii<float>*);
template core::Result<core::Unit, core::EmbeddingError> optimise_umap_sgd<double>(
    std::vector<std::vector<double>>&, const graph::AdjacencyLists<double>&, const UmapOptimiserParams<double>&,
    std::uint64_t, unsigned, const graph::LocalRadii<double>*);

}  // namespace quorvex::embed
