// Diffusion coordinates of the landmarks and their Nystroem extension to all
// points through the point-to-landmark weights.
#pragma once

#include <cstddef>
#include <vector>

#include "diffusion/dm_landmarks.h"

namespace quorvex::diffusion {

template <class T>
struct LandmarkCoordinates {
    std::vector<T> rows;            // row-major m x n_dim
    std::size_t n_dim = 0;
    std::vector<T> eigenvalues;     // lambda_1 .. lambda_n_dim, not powered
    std::size_t zero_degree = 0;    // landmarks placed at the origin
};

// ((v_j(c) * s_c) * lambda_c^t) / sqrt_degrees[j] for c = 1 .. n_dim (the
// sign rule of diffusion_coordinates). eigenvector_rows is row-major
// m x n_pairs; more than n_dim pairs and m rows are required (internal
// fault otherwise). A landmark without kernel neighbours (zero degree) gets
// coordinate 0.
template <class T>
LandmarkCoordinates<T> dm_landmark_coordinates(const DmLandmarks<T>& landmarks, const std::vector<float>& eigenvalues,
                                               const std::vector<float>& eigenvector_rows, std::size_t n_pairs,
                                               std::size_t n_dim, std::size_t t);

// Row-major n x n_dim: y(i, c) = sum_j w(i, j) coordinate(j, c), divided by
// lambda_c when |lambda_c| exceeds the type's epsilon. A point without
// weights stays at 0.
template <class T>
std::vector<T> nystroem_extend_dm(const DmLandmarks<T>& landmarks, const LandmarkCoordinates<T>& coordinates);

}  // namespace quorvex::diffusion
