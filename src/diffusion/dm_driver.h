// Diffusion maps: neighbour graph, Gaussian kernel, density normalisation,
// symmetric diffusion operator, diffusion time (fixed or at the knee of the
// entropy curve) and the leading eigen coordinates; with fewer landmarks than
// points, the same on the landmark operator and a Nystroem extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ann/knn_params.h"
#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::diffusion {

template <class T>
struct DiffusionMapParams {
    ann::KnnParams<T> knn_params;
    std::string knn_method = "kmknn";
    T bandwidth_scale = T(1);
    T thresh = T(1e-4);
    std::string graph_symmetry = "add";
    T alpha_norm = T(1);
    std::size_t t_max = 100;
    std::optional<std::size_t> t_custom;  // none: the knee of the entropy curve
    std::optional<std::size_t> n_landmarks;
    std::string landmark_method = "spectral";
    std::optional<std::size_t> n_svd;
    std::size_t n_dim = 2;
    std::size_t k = 15;
};

// The n x n_dim embedding. `knn` replaces the neighbour search when given.
// Points (or landmarks) without kernel neighbours are placed at the origin
// and reported in one line whatever `verbose` is. Landmarks are used when
// n_landmarks is below n (it must then be at least 2).
template <class T>
core::Result<core::DenseMatrix<T>, core::EmbeddingError> fit_diffusion_maps(const core::DenseMatrix<T>& data,
                                                                            std::optional<core::KnnResult<T>> knn,
                                                                            const DiffusionMapParams<T>& params,
                                                                            std::uint64_t seed, std::uint64_t verbose);

}  // namespace quorvex::diffusion
