// Landmarks of diffusion maps: m chosen points (uniform, degree-weighted or
// the most central member of each k-means cluster of a spectral embedding),
// the symmetric diffusion operator of a Gaussian kernel among them, and the
// row-stochastic Gaussian weights of every point on its nearest landmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "diffusion/landmarks.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::diffusion {

template <class T>
struct DmLandmarks {
    LandmarkMethod method;
    std::vector<std::size_t> landmark_indices;             // data row of landmark j
    linalg::CompressedSparseMatrix<T> landmark_operator;   // m x m, symmetric, CSR
    std::vector<T> sqrt_degrees;                           // m, belongs to landmark_operator
    linalg::CompressedSparseMatrix<T> point_to_landmark;   // n x m, CSR, non-empty rows sum to 1
    std::size_t n_landmarks = 0;
};

// Builds the landmarks of `data` (n x dim). `affinity` is the Gaussian kernel
// of all points (before density normalisation); the spectral and density
// selections need it (an internal fault without it), the random one ignores
// it. An unrecognised method name means spectral with rank 100. The search
// among landmarks is always "kmknn" with k' = max(1, min(k, m - 1)) and
// fixed index settings; its metric is `metric_name`. Needs 2 <= m < n
// (InvalidInput otherwise). Errors: those of the randomised SVD, k-means
// (as Ann), the search among landmarks (Manhattan is refused there), the
// density draw (fewer than m points of positive degree) and InvalidInput for
// a NaN point-to-landmark distance.
template <class T>
core::Result<DmLandmarks<T>, core::EmbeddingError> build_dm_landmarks(
    const core::DenseMatrix<T>& data, const linalg::CompressedSparseMatrix<T>* affinity, std::size_t m,
    const std::string& method_name, const std::string& metric_name, T alpha_norm, std::size_t k, T bandwidth_scale,
    T thresh, const std::string& graph_symmetry, std::uint64_t seed, std::optional<std::uint64_t> n_svd,
    std::uint64_t verbose);

// One row of the point-to-landmark kernel: the k2 nearest landmarks (ties to
// the lower landmark index), Gaussian weights on the k2-th distance times
// bandwidth_scale (floored at the type's epsilon), weights below thresh
// dropped, the rest normalised to sum 1 and listed by ascending landmark.
// `landmark_rows` is row-major m x d; norms are read under Cosine only.
// metric is SquaredEuclidean or Cosine. None when a distance is NaN.
template <class T>
std::optional<linalg::SparseRow<T>> point_to_landmark_row(const T* point, T point_norm, const T* landmark_rows,
                                                          const T* landmark_norms, std::size_t m, std::size_t d,
                                                          core::DistanceMetric metric, std::size_t k2,
                                                          T bandwidth_scale, T thresh);

}  // namespace quorvex::diffusion
