// The PaCMAP optimisers: attraction along near and mid-near pairs,
// repulsion along further pairs, pair weights in three phases, and an Adam
// step on every coordinate. `pacmap_adam` walks the pair lists on the
// calling thread; `pacmap_adam_parallel` computes each point's step
// direction on the worker pool. Given the same pairs both give the same
// embedding, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/pacmap_pairs.h"

namespace quorvex::embed {

template <class T>
struct PacmapOptimiserParams {
    std::size_t n_epochs = 450;
    T lr = T(0.01);
    T beta1 = T(0.9);
    T beta2 = T(0.999);
    T eps = T(1e-7);
    std::size_t phase1_end = 100;
    std::size_t phase2_end = 200;
};

template <class T>
PacmapOptimiserParams<T> pacmap_optimiser_params_new(std::optional<std::size_t> n_epochs, std::optional<T> lr,
                                                     std::optional<T> beta1, std::optional<T> beta2,
                                                     std::optional<T> eps, std::optional<std::size_t> phase1_end,
                                                     std::optional<std::size_t> phase2_end);

// Weights of the near, mid-near and further terms in one epoch.
template <class T>
struct PacmapWeights {
    T w_nb;
    T w_mn;
    T w_fp;
};

// Weights of epoch t (1-based): phase 1 (t - 1 < phase1_end) w_mn falls
// from 1000 towards 3 (computed in f64), w_nb 2; phase 2 (t - 1 < phase2_end)
// 3 and 3; then w_nb 1 and no mid-near term. w_fp is always 1.
template <class T>
PacmapWeights<T> pacmap_phase_weights(std::size_t t, std::size_t phase1_end, std::size_t phase2_end);

// Pair coefficients, one expression each, shared by both optimisers.
template <class T>
inline T pacmap_near_coefficient(T d, T w) {
    const T q = d + T(10);
    return T(20) / (q * q) * w;
}
template <class T>
inline T pacmap_mid_near_coefficient(T d, T w) {
    const T q = d + T(10000);
    return T(20000) / (q * q) * w;
}
template <class T>
inline T pacmap_further_coefficient(T d, T w) {
    const T q = d + T(1);
    return T(2) / (q * q) * w;
}

// Per point, its partners in every pair of a list, each pair entered at both ends in list order.
using PacmapAdjacency = std::vector<std::vector<std::size_t>>;
PacmapAdjacency pacmap_adjacency(const std::vector<PacmapPair>& pairs, std::size_t n);

// Step direction of point i (n_dim values written to `out`) from the
// point-major coordinates `y`.
template <class T>
void pacmap_gradient_point(std::size_t i, std::size_t n_dim, const std::vector<T>& y, const PacmapAdjacency& near,
                           const PacmapAdjacency& mid_near, const PacmapAdjacency& further,
                           const PacmapWeights<T>& w, T* out);

// Both return EmptyData for an embedding with no points; pairs naming a point
// outside the embedding are internal faults. The parallel form takes the
// pairs over (they are freed once its per-point lists hold them) and runs one
// parallel loop per epoch (gradient and step of each point together).
template <class T>
core::Result<core::Unit, core::EmbeddingError> pacmap_adam(std::vector<std::vector<T>>& embedding,
                                                           const PacmapPairs& pairs,
                                                           const PacmapOptimiserParams<T>& params, unsigned verbose);

template <class T>
core::Result<core::Unit, core::EmbeddingError> pacmap_adam_parallel(std::vector<std::vector<T>>& embedding,
                                                                    PacmapPairs pairs,
                                                                    const PacmapOptimiserParams<T>& params,
                                                                    unsigned verbose);

}  // namespace quorvex::embed
