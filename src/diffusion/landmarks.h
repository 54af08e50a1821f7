// Landmarks of PHATE: m landmark clusters, the m x m landmark operator
// L = P_mn P_nm, the n x m point-to-landmark weights, and the Nystroem
// interpolation of a landmark embedding back to all points. The method
// parser, the uniform landmark draw and the row-major copy are shared with
// the diffusion-map landmarks.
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
#include "linalg/sparse_matrix.h"

namespace quorvex::diffusion {

struct LandmarkMethod {
    enum class Kind : std::uint8_t { Random, Spectral, Density };
    Kind kind = Kind::Spectral;
    std::uint64_t payload = 100;  // seed (Random, Density) or n_svd (Spectral)
};

// Lower-cases the name: "spectral" (n_svd or 10), "density" and "random"
// (seed or 42); anything else gives no value.
std::optional<LandmarkMethod> parse_landmark_method(const std::string& name, std::optional<std::uint64_t> seed,
                                                    std::optional<std::uint64_t> n_svd);

// `count` distinct indices of start .. end - 1 drawn uniformly from a
// ChaCha12 stream of `seed`, in the order drawn. count above the range is an
// internal fault.
std::vector<std::size_t> sample_landmark_indices(std::size_t start, std::size_t end, std::size_t count,
                                                 std::uint64_t seed);

template <class T>
struct RowMajorData {
    std::vector<T> values;
    std::size_t n = 0;
    std::size_t d = 0;
};

// The matrix's values row by row (any strides).
template <class T>
RowMajorData<T> copy_rows_row_major(const core::DenseMatrix<T>& matrix);

// m distinct points drawn with probability proportional to sqrt(row sum of
// the affinity), from a ChaCha12 stream of `seed`; ascending. Weights that
// admit no draw at all (no points, NaN, negative, all zero, an infinite
// total) are an internal fault with the caller's `no_draw_text`; otherwise
// InvalidInput when fewer than m points have a positive row sum (the draw
// could never finish).
template <class T>
core::Result<std::vector<std::size_t>, core::EmbeddingError> density_landmark_indices(
    const linalg::CompressedSparseMatrix<T>& affinity, std::size_t m, std::uint64_t seed, const char* no_draw_text);

template <class T>
struct PhateLandmarks {
    LandmarkMethod method;
    std::vector<std::size_t> assignments;                 // n entries, landmark of every point
    linalg::CompressedSparseMatrix<T> landmark_operator;  // m x m, CSR
    linalg::CompressedSparseMatrix<T> point_to_landmark;  // n x m, CSR, rows normalised
    std::size_t n_landmarks = 0;
};

// Builds m landmarks from the data, the affinity K and its diffusion operator
// P (both CSR n x n). Errors: the randomised SVD's and k-means' (spectral),
// the row operations', and InvalidInput when Density finds fewer than m
// points of positive degree or m is 0 for Random / Density. Manhattan with
// Random or Density is refused with the metric error of the neighbour
// indexes.
template <class T>
core::Result<PhateLandmarks<T>, core::EmbeddingError> build_phate_landmarks(
    const core::DenseMatrix<T>& data, const linalg::CompressedSparseMatrix<T>& affinity,
    const linalg::CompressedSparseMatrix<T>& diffusion, std::size_t m, const std::string& method_name,
    const std::string& metric_name, std::uint64_t seed, std::optional<std::uint64_t> n_svd, std::uint64_t verbose);

// Index of the nearest landmark row (squared Euclidean or cosine); ties go
// to the lower index, NaN distances are never chosen.
template <class T>
std::size_t nearest_landmark(const T* point, T point_norm, const std::vector<T>& landmark_rows,
                             const std::vector<T>& landmark_norms, core::DistanceMetric metric, std::size_t m,
                             std::size_t d);

// L^t. t = 0 is the NonPositivePower error (as for the full operator).
template <class T>
core::Result<linalg::CompressedSparseMatrix<T>, core::EmbeddingError> power_landmark_operator(
    const PhateLandmarks<T>& landmarks, std::size_t t);

// Row-major n x d' embedding of all points: the point_to_landmark-weighted
// average of the landmark coordinates (row-major m x d'). A point without
// weights gets zeros. An empty landmark embedding is an internal fault.
template <class T>
std::vector<T> nystroem_interpolate(const PhateLandmarks<T>& landmarks, const std::vector<T>& landmark_embedding,
                                    std::size_t dim);

// Row-major n x dim: row i is the sum of w(i, j) times row j of the
// landmark embedding over the stored entries of row i of `w`, in stored
// order. An empty landmark embedding or an index beyond it is an internal
// fault.
template <class T>
std::vector<T> landmark_weighted_average(const linalg::CompressedSparseMatrix<T>& w,
                                         const std::vector<T>& landmark_embedding, std::size_t dim);

}  // namespace quorvex::diffusion
