// Leading eigenpairs of a symmetric diffusion operator, converged to a tight
// residual by the restarted Lanczos solver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::diffusion {

// Residual ||P v - lambda v|| every returned pair meets (relative to the
// largest |eigenvalue|, which is 1 for a diffusion operator).
inline constexpr double kEigenResidualTarget = 1e-8;

struct TopEigenpairs {
    std::vector<float> values;        // descending
    std::vector<float> vector_rows;   // row-major n x values.size()
    std::vector<double> residuals;    // solver estimate of ||P v - lambda v|| per pair
    std::size_t n_pairs() const { return values.size(); }
};

// The k largest eigenpairs of `op`. Only the leading pairs that converged are
// returned, so fewer than k may come back; the caller decides whether that
// is enough. Identical at any thread count. Errors: those of the solver.
template <class T>
core::Result<TopEigenpairs, core::EmbeddingError> operator_top_eigenpairs(const linalg::CompressedSparseMatrix<T>& op,
                                                                          std::size_t k, std::uint64_t seed);

}  // namespace quorvex::diffusion
