// Smooth-kNN calibration: per point, the distance offset rho (interpolated at
// `local_connectivity` among its nearest distances) and the scale sigma that
// makes the memberships of its row add up to ln(k).
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::graph {

template <class T>
struct SmoothKnn {
    std::vector<T> sigmas;
    std::vector<T> rhos;
};

// One point's (sigma, rho). `scratch` is reused between rows.
template <class T>
void smooth_knn_row(const std::vector<T>& row, std::vector<T>& scratch, T local_connectivity, double target,
                    double tolerance, std::size_t n_iter, T& sigma_out, T& rho_out);

// All points in parallel. `k` sets the target ln(k); `bandwidth` is the stop
// tolerance of the bisection and `n_iter` its step limit.
template <class T>
SmoothKnn<T> smooth_knn_parallel(const std::vector<std::vector<T>>& distances, std::size_t k, T local_connectivity,
                                 T bandwidth, std::size_t n_iter);

}  // namespace quorvex::graph
