// Spectral entropy curve of a diffusion operator: for t = 1 .. t_max the
// entropy of the operator's singular values raised to the power t and
// normalised to a distribution. Its knee gives the diffusion time.
#pragma once

#include <cstddef>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

// Operators below this many rows get an exact dense SVD; larger ones the
// leading singular values of the sparse randomised SVD.
constexpr std::size_t kEntropyDenseRowLimit = 5000;

// Error: SvdFailed (or the error of the sparse randomised SVD).
template <class T>
core::Result<std::vector<T>, core::EmbeddingError> von_neumann_entropy_curve(const CompressedSparseMatrix<T>& op,
                                                                             std::size_t t_max);

// Entropies of the powers 1 .. t_max of a given spectrum.
template <class T>
std::vector<T> entropy_curve_of_spectrum(const std::vector<T>& spectrum, std::size_t t_max);

// find_knee_point of the entropy curve of `op`. t_max below 3 is an internal
// fault (the knee needs three points).
template <class T>
core::Result<std::size_t, core::EmbeddingError> operator_knee_time(const CompressedSparseMatrix<T>& op,
                                                                   std::size_t t_max);

}  // namespace quorvex::linalg
