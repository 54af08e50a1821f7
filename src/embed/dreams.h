// DREAMS: t-SNE pulled towards a two-dimensional reference layout (the
// user's, or the data's first two principal components). prepare_dreams
// checks and centres the reference and gives the starting layout (the
// reference shrunk to a root mean square of 1e-4) and the state the optimiser
// loops read every epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/init_random_pca.h"

namespace quorvex::embed {

template <class T>
struct DreamsState {
    std::vector<T> reference;  // centred reference, x0, y0, x1, y1, ...
    double ref_norm = 0.0;     // its Frobenius norm
    T lambda = T(0);           // pull weight in [0, 1]
};

template <class T>
struct DreamsStart {
    Layout<T> embedding;
    DreamsState<T> state;
};

// Errors: DreamsReferenceShape (not 2 columns of n values), the PCA's error,
// DreamsInvalidLambda (outside [0, 1] or NaN), DreamsReferenceNoSpread.
template <class T>
core::Result<DreamsStart<T>, core::EmbeddingError> prepare_dreams(const core::DenseMatrix<T>& data,
                                                                  std::optional<std::vector<std::vector<T>>> reference,
                                                                  T lambda, bool randomised, std::uint64_t seed);

}  // namespace quorvex::embed
