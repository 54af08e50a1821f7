// PHATE: neighbour graph, alpha-decay kernel, diffusion operator, optional
// landmarks, diffusion time (fixed or at the knee of the entropy curve),
// potential, potential distances and two-dimensional MDS.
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

enum class MdsMethod : std::uint8_t { SgdDense, Classic };

// Lower-cased: "dense" / "sgd_dense" -> SgdDense, "classic" -> Classic,
// anything else no value (the driver then runs SGD MDS).
std::optional<MdsMethod> parse_mds_method(const std::string& text);

template <class T>
struct PhateParams {
    ann::KnnParams<T> knn_params;
    std::string knn_method = "kmknn";
    T decay = T(40);
    T bandwidth_scale = T(1);
    std::string graph_symmetry = "add";
    std::size_t t_max = 100;
    std::optional<std::size_t> t_custom;  // none: the knee of the entropy curve
    T gamma = T(1);
    std::optional<std::size_t> n_landmarks;
    std::string landmark_method = "spectral";
    std::optional<std::size_t> n_svd;  // accepted, without effect
    std::string mds_method = "sgd_dense";
    std::optional<std::size_t> mds_iter;  // SGD iterations without landmarks (800)
    T thresh = T(1e-4);
    std::size_t n_dim = 2;
    std::size_t k = 15;
};

// The n x 2 embedding. `knn` replaces the neighbour search when given. An
// n_dim other than 2 is an internal fault with its own text; "manhattan" is
// refused before the search.
template <class T>
core::Result<core::DenseMatrix<T>, core::EmbeddingError> fit_phate(const core::DenseMatrix<T>& data,
                                                                   std::optional<core::KnnResult<T>> knn,
                                                                   const PhateParams<T>& params, std::uint64_t seed,
                                                                   std::uint64_t verbose);

}  // namespace quorvex::diffusion
