// Probabilistic PCA of a data matrix with missing entries, by
// expectation-maximisation; the data are used without centring.
#pragma once

#include <cstdint>

#include "core/dense_matrix.h"
#include "core/result.h"
#include "stats/pca_missing.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

// Fits q = params.n_pcs components from the starting loadings c (d x q, with
// c^T c positive definite). Writes the reconstruction of every missing entry
// into data.values at each step; the imputations stay there after the call,
// also when it fails (callers that need the record unchanged pass a copy).
// At least one step runs; convergence (relative change of the objective
// below tol) counts from the fifth step. At the end the loadings are
// orthonormal and ordered by the variance of the projected data.
// verbose 1 prints every 25th step and a final line, 2 every step and the
// final line, 3 or more every step only.
// Errors: TooManyComponents (n_pcs > d), CholeskyFailed, SvdFailed,
// EigenFailed.
core::Result<PcaMissingResult, StatisticsError> ppca_missing(MissingDataMatrix& data, core::DenseMatrix<double> c,
                                                             const PcaParams& params, std::uint8_t verbose);

}  // namespace quorvex::stats
