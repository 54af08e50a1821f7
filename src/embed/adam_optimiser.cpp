#include "embed/adam_optimiser.h"

#include <cmath>
#include <optional>

#include "core/fault.h"
#include "embed/density_term.h"
#include "embed/vertex_rng.h"

namespace quorvex::embed {

template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam(std::vector<std::vector<T>>& embedding,
                                                                  const graph::AdjacencyLists<T>& graph,
                                                                  const UmapOptimiserParams<T>& params,
                                                                  const std::common_type_t<graph::LocalRadii<T>>* density,
                                                                  std::uint64_t seed, unsigned verbose) {
    using core::EmbeddingError;
    const std::size_t n = embedding.size();
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    QV_CHECK(graph.size() <= n, "Adam optimiser: more adjacency lists than rows");

    std::optional<DensityState<T>> dstate;
    if (density) dstate = densmap_state_new<T>(n);

    const std::size_t n_dim = embedding[0].size();
    std::vector<T> y;
    y.reserve(n * n_dim);
    for (const auto& row : embedding) {
        QV_CHECK(row.size() == n_dim, "Adam optimiser: rows of unequal length");
        y.insert(y.end(), row.begin(), row.end());
    }

    const T a = params.a, b = params.b;
    const T two_ab = (a + a) * b;
    const T two_gamma_b = (params.gamma + params.gamma) * b;
    const PowB<T> pow_b(b);

    const std::vector<UmapEdge<T>> edges = edge_list_from_adjacency(graph);
    if (edges.empty()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::UmapNoEdges));
    for (const auto& e : edges) QV_CHECK(e.tail < n, "Adam optimiser: neighbour index out of range");
    EdgeSchedule<T> schedule = edge_schedule_from_edges(edges, params.neg_sample_rate);
    std::vector<core::Xoshiro256pp> rngs = vertex_rngs_new(seed, 0, n);

    std::vector<T> m1(n * n_dim, T(0)), m2(n * n_dim, T(0));
    const T beta1 = params.beta1, beta2 = params.beta2;
    const T one_m_beta1 = T(1) - beta1, one_m_beta2 = T(1) - beta2;
    T p1 = beta1, p2 = beta2;
    const std::size_t n_epochs = params.n_epochs;

    for (std::size_t e = 1; e <= n_epochs; ++e) {
        const T t = static_cast<T>(e - 1);
        bool push = false;
        if (dstate && graph::density_active(*density, e - 1, n_epochs))
            push = prepare_density_epoch(y.data(), n_dim, graph, a, pow_b, *density, *dstate);

        const T scale = ((T(1) - static_cast<T>(e - 1) / static_cast<T>(n_epochs)) * params.lr) *
                        std::sqrt(T(1) - p2) / (T(1) - p1);
        const T offset = std::sqrt(T(1) - p2) * params.eps;
        auto adam = [&](std::size_t idx, T g) {
            m2[idx] = (g * g - m2[idx]) * one_m_beta2 + m2[idx];
            m1[idx] = (g - m1[idx]) * one_m_beta1 + m1[idx];
            y[idx] = (m1[idx] * scale) / (std::sqrt(m2[idx]) + offset) + y[idx];
        };

        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (!schedule.due(k, t)) continue;
            const std::size_t h = edges[k].head, j = edges[k].tail;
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
                        T g = c * (yj[d] - yh[d]);
                        if (push) g = g + clip4(tk * (yh[d] - yj[d]));
                        adam(h * n_dim + d, g);
                        adam(j * n_dim + d, -g);
                    }
                }
            }
            schedule.advance(k);
            const std::size_t n_neg = schedule.negative_samples(k, t);
            for (std::size_t s = 0; s < n_neg; ++s) {
                const std::size_t v = uniform_index(rngs[h], n);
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
                for (std::size_t d = 0; d < n_dim; ++d) adam(h * n_dim + d, (yh[d] - yv[d]) * c);
            }
            schedule.advance_negative(k, n_neg);
        }
        report_epoch(e, n_epochs, verbose);
        p1 = p1 * beta1;
        p2 = p2 * beta2;
    }

    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t d = 0; d < n_dim; ++d) embedding[i][d] = y[i * n_dim + d];
    return core::Unit{};
}

template core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam<float>(
    std::vector<std::vector<float>>&, const graph::AdjacencyLists<float>&, const UmapOptimiserParams<float>&,
    const graph::LocalRadii<float>*, std::uint64_t, unsigned);
template core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam<double>(
    std::vector<std::vector<double>>&, const graph::AdjacencyLists<double>&, const UmapOptimiserParams<double>&,
    const graph::LocalRadii<double>*, std::uint64_t, unsigned);

}  // namespace quorvex::embed
