// Settings of the UMAP optimisers, with the fit of the curve parameters a and
// b of the low-dimensional similarity 1 / (1 + a d^(2b)), and the working
// state of the density term.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace quorvex::embed {

template <class T>
struct UmapOptimiserParams {
    T a;
    T b;
    T lr;
    T gamma;
    std::size_t n_epochs;
    std::size_t neg_sample_rate;
    T min_dist;
    T beta1;
    T beta2;
    T eps;
};

// Fits a and b by 300 passes of gradient descent on a 300-point grid over
// [0, 3 spread]; computed entirely in T.
template <class T>
std::pair<T, T> fit_ab_curve(T min_dist, T spread);

// Absent values take lr 1, gamma 1, 500 epochs, 5 negative samples,
// beta1 0.5, beta2 0.9, eps 1e-7. Inputs are not checked.
template <class T>
UmapOptimiserParams<T> umap_optimiser_params_new(T min_dist, T spread, std::optional<T> lr = std::nullopt,
                                                 std::optional<T> gamma = std::nullopt,
                                                 std::optional<std::size_t> n_epochs = std::nullopt,
                                                 std::optional<std::size_t> neg_sample_rate = std::nullopt,
                                                 std::optional<T> beta1 = std::nullopt,
                                                 std::optional<T> beta2 = std::nullopt,
                                                 std::optional<T> eps = std::nullopt);

// Working buffers of the density term, per vertex.
template <class T>
struct DensityState {
    std::vector<T> sq_dist_sums;
    std::vector<T> q_sums;
    std::vector<T> embedding_log_radii;
    std::vector<T> density_weights;
    T epoch_coefficient = T(0);
};

template <class T>
DensityState<T> densmap_state_new(std::size_t n) {
    DensityState<T> s;
    s.sq_dist_sums.assign(n, T(0));
    s.q_sums.assign(n, T(0));
    s.embedding_log_radii.assign(n, T(0));
    s.density_weights.assign(n, T(0));
    return s;
}

}  // namespace quorvex::embed
