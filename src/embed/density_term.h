// The density-preserving term of densMAP: per active epoch, the embedding's
// local radii are compared with the input's (LocalRadii) through their
// correlation, and every sampled edge then gets a push that pulls the two
// towards each other.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/parallel.h"
#include "embed/optimiser_params.h"
#include "graph/adjacency.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

template <class T>
struct RadiiCorrelation {
    T mean;  // mean of the embedding log radii
    T std;   // sqrt(var_shift + their sample variance)
    T cov;   // their sample covariance with the input radii
};

// Statistics of `embedding` (R_e) against `original` (R_o) in f64, in fixed
// chunks of 8192 combined in order (independent of the thread count).
template <class T>
RadiiCorrelation<T> radii_correlation_stats(const std::vector<T>& embedding, const std::vector<T>& original,
                                            T var_shift);

// Per vertex i, over its list (j, w): sq_dist_sums[i] = sum d2 q and
// q_sums[i] = sum q with q = 1 / (a pow(d2) + 1). `positions` holds n rows of
// n_dim values back to back. `pow` maps a squared distance x to x^b.
template <class T, class Pow>
void embedding_radius_sums(const T* positions, std::size_t n_dim, const graph::AdjacencyLists<T>& graph, T a,
                           const Pow& pow, DensityState<T>& state) {
    const std::size_t n = graph.size();
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            const T* yi = positions + i * n_dim;
            T sq = T(0), qs = T(0);
            for (const auto& [j, w] : graph[i]) {
                (void)w;
                const T* yj = positions + j * n_dim;
                T d2 = T(0);
                for (std::size_t d = 0; d < n_dim; ++d) {
                    const T diff = yi[d] - yj[d];
                    d2 += diff * diff;
                }
                const T q = T(1) / (pow(d2) * a + T(1));
                sq += d2 * q;
                qs += q;
            }
            state.sq_dist_sums[i] = sq;
            state.q_sums[i] = qs;
        },
        256);
}

// The rest of an epoch's preparation, after the radius sums: embedding log
// radii, correlation statistics, density weights and the epoch coefficient.
// Returns false when the shifted deviation is not finite and positive (for
// example a zero var_shift with equal radii); the epoch then applies no push.
template <class T>
bool finish_density_epoch(const graph::LocalRadii<T>& radii, DensityState<T>& state);

// Both steps of the preparation in order; the result as finish_density_epoch.
template <class T, class Pow>
bool prepare_density_epoch(const T* positions, std::size_t n_dim, const graph::AdjacencyLists<T>& graph, T a,
                           const Pow& pow, const graph::LocalRadii<T>& radii, DensityState<T>& state) {
    embedding_radius_sums(positions, n_dim, graph, a, pow, state);
    return finish_density_epoch(radii, state);
}

// The coefficient of the density push along a due edge (i, j) of weight w,
// with d2 >= 1e-8 and p = d2^b already computed for the attraction.
template <class T>
inline T edge_density_coefficient(const DensityState<T>& state, std::size_t i, std::size_t j, T d2, T p, T a, T b,
                                  T w) {
    const T eps = std::numeric_limits<T>::epsilon();
    const T q = T(1) / (a * p + T(1));
    const T u = T(1) - (T(1) - q) * b;
    const T inner = ((p * (a * b)) / d2) * q;
    auto term = [&](std::size_t x) {
        const T qs = state.q_sums[x] > eps ? state.q_sums[x] : eps;
        return (u / std::exp(state.embedding_log_radii[x]) + inner) * (q / qs) * state.density_weights[x];
    };
    const T wf = w > eps ? w : eps;
    return (term(i) + term(j)) * state.epoch_coefficient / wf * T(2);
}

}  // namespace quorvex::embed
