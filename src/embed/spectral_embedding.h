// Layout of a weighted graph by the eigenvectors of its symmetrically
// normalised adjacency: the vectors after the trivial one, computed in f64 by
// the Lanczos solver. Missing dimensions are filled with uniform values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "core/random.h"
#include "graph/compact_rows.h"
#include "graph/coo_matrix.h"
#include "linalg/extreme_eigenpairs.h"

namespace quorvex::embed {

// A uniform draw in [-1, 1) from a general generator (one 64-bit output).
inline double uniform_unit(core::ChaCha12& rng) { return core::u52(rng.next_u64()) * 2.0 - 1.0; }

// Number of eigenpairs the eigensolver is asked for (it sizes its Krylov
// space): at least n_dim + 1, more while the basis stays small; only the
// n_dim + 1 smallest are used.
std::size_t krylov_pairs(std::size_t n, std::size_t n_dim);

// Residual target (relative to the largest |eigenvalue|) and budget of
// matrix-vector products of the restarts, the eigensolver's last road (graphs
// whose factor fills in, where a shift cannot be inverted cheaply).
inline constexpr double kSpectralResidualTarget = 1e-6;
inline constexpr std::size_t kSpectralMaxProducts = 1000;

// The eigensolver set-up of the layout for n vertices: the n_dim + 1 smallest
// pairs of M = -D^-1/2 W D^-1/2 (spectrum within [-1, 1]).
linalg::EigenpairSetup spectral_eigen_setup(std::size_t n, std::size_t n_dim, std::uint64_t seed);

// n rows of n_dim coordinates of a graph given as triplets or as compact
// rows (the two give the same bits for the same entries in the same order
// within each row). A graph with n <= n_dim + 1 vertices gets
// uniform values from ChaCha12(seed); a dimension d without eigenvector gets
// uniform values from ChaCha12(seed + d). Errors: those of the eigensolver,
// and EigenNotConverged (a = converged pairs, b = wanted pairs, x = largest
// residual) when the wanted eigenpairs do not converge within the budget:
// unconverged vectors are never handed out as a layout.
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding(const graph::CooMatrix<T>& graph,
                                                                                   std::size_t n_dim,
                                                                                   std::uint64_t seed);
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding(const graph::CompactRows<T>& graph,
                                                                                   std::size_t n_dim,
                                                                                   std::uint64_t seed);
// The same layout from rows it takes over: they are freed once the solver's
// operator is built.
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding(graph::CompactRows<T>&& graph,
                                                                                   std::size_t n_dim,
                                                                                   std::uint64_t seed);

}  // namespace quorvex::embed
