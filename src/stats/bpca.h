// Bayesian PCA of a data matrix with missing entries, by
// expectation-maximisation with one precision per component.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "stats/pca_missing.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

// Fits q = params.n_pcs components; the record is only read. Convergence is
// tested every 10 steps on the change of log10 of the noise precision (the
// first test against 1000). verbose 1 prints every tenth step and a final
// line, verbose 2 every step and the final line.
// Errors: TooManyComponents (q > min(n, d)), EntirelyMissing ("column", j)
// for a column without an observed entry, SvdFailed, CholeskyFailed, and
// InvalidArgument when a step leaves the precision or the loadings
// non-finite.
core::Result<PcaMissingResult, StatisticsError> bpca_missing(const MissingDataMatrix& data, const PcaParams& params,
                                                             std::uint8_t verbose);

}  // namespace quorvex::stats
