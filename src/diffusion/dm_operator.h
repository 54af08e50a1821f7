// Diffusion-map operator and eigen coordinates: density normalisation of a
// symmetric kernel, the symmetric operator D^-1/2 K D^-1/2 with its square-
// root degrees, and the coordinates lambda^t phi / sqrt(d) with one fixed
// sign per dimension.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::diffusion {

// The Gaussian kernel (exponent 2) of a neighbour graph as an n x n CSR
// matrix: bandwidth the k-th neighbour distance times bandwidth_scale,
// weights below thresh dropped, symmetrised by graph_symmetry.
template <class T>
linalg::CompressedSparseMatrix<T> gaussian_kernel_csr(const std::vector<std::vector<std::size_t>>& indices,
                                                      const std::vector<std::vector<T>>& distances, std::size_t k,
                                                      T bandwidth_scale, T thresh, const std::string& graph_symmetry);

// K(i, j) / (q_i^alpha q_j^alpha), q the row sums (0 where that product is
// not positive); a copy of K when |alpha| is below the type's epsilon.
// Error: NotCsr.
template <class T>
core::Result<linalg::CompressedSparseMatrix<T>, core::EmbeddingError> alpha_normalise(
    const linalg::CompressedSparseMatrix<T>& k, T alpha);

template <class T>
struct SymmetricOperator {
    linalg::CompressedSparseMatrix<T> p_sym;
    std::vector<T> sqrt_d;
};

// P_sym = D^-1/2 K D^-1/2 (0 where sqrt(d_i d_j) is not positive) and
// sqrt(d). Error: NotCsr.
template <class T>
core::Result<SymmetricOperator<T>, core::EmbeddingError> symmetric_diffusion_operator(
    const linalg::CompressedSparseMatrix<T>& k);

// +1 or -1: the sign of the first component of strictly largest magnitude
// (+1 for a zero vector; -0 counts as positive, NaN never decides).
float eigenvector_sign(const float* column, std::size_t n, std::size_t stride);

// Row-major n x n_dim coordinates ((phi_j(i) * sign_j) * lambda_j^t) /
// sqrt_d_i for the pairs j = 1 .. n_dim (pair 0 is the trivial one).
// eigenvector_rows is row-major n x n_pairs. A point whose sqrt_d is not
// positive (no kernel neighbours) is placed at the origin; their number is
// returned beside the coordinates.
template <class T>
std::pair<std::vector<T>, std::size_t> diffusion_coordinates(const std::vector<float>& eigenvalues,
                                                             const std::vector<float>& eigenvector_rows,
                                                             std::size_t n_pairs, const std::vector<T>& sqrt_d,
                                                             std::size_t n_dim, std::size_t t);

}  // namespace quorvex::diffusion
