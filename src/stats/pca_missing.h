// Data, settings and result of the PCA methods for data with missing
// entries (Bayesian and probabilistic PCA), and their shared kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

// An n x d data matrix, row-major (entry (i, j) at i * n_cols + j); missing
// entries hold 0.0 in `values` and true in `missing`.
struct MissingDataMatrix {
    std::vector<double> values;
    std::vector<bool> missing;
    std::vector<std::size_t> row_missing;  // missing entries per row
    std::size_t n_missing = 0;
    std::size_t n_rows = 0;
    std::size_t n_cols = 0;
};

// Builds the record from row-major values in which NaN marks a missing
// entry. A length other than n_rows * n_cols is an internal fault.
MissingDataMatrix missing_data_matrix(const std::vector<double>& values, std::size_t n_rows, std::size_t n_cols);

// Settings of both methods: q components, at most max_iter steps, tolerance
// of the convergence test.
struct PcaParams {
    std::size_t n_pcs = 0;
    std::size_t max_iter = 0;
    double tol = 0.0;
};

struct PcaMissingResult {
    std::vector<double> r2_cum;         // cumulative explained fraction, one per component
    core::DenseMatrix<double> scores;    // n x q
    core::DenseMatrix<double> loadings;  // d x q
    double noise_variance = 0.0;
    std::size_t iterations = 0;
    bool converged = false;
};

// Inverse and ln det of a symmetric positive-definite matrix through its
// Cholesky factor; CholeskyFailed names the first pivot that is not positive.
core::Result<std::pair<core::DenseMatrix<double>, double>, StatisticsError> cholesky_inverse_logdet(
    const core::DenseMatrix<double>& a);

// Sum of a_ij b_ij over the rows and columns both have, column by column
// (-0.0 when there are none).
double frobenius_inner(const core::DenseMatrix<double>& a, const core::DenseMatrix<double>& b);

// 1 - residual / total sum of squares of the stored values for the rank-1, 2,
// ..., q reconstructions scores * loadings^T; entries marked in `missing`
// (when given) are skipped. Rows run on the worker pool.
std::vector<double> cumulative_r2(const std::vector<double>& values, const std::vector<bool>* missing,
                                  std::size_t n_cols, const core::DenseMatrix<double>& scores,
                                  const core::DenseMatrix<double>& loadings);

// Writes (X C^T)_ij into every missing entry of `values` and returns the sum
// of the squares of the values written. Rows run on the worker pool.
double impute_from_model(std::vector<double>& values, const std::vector<bool>& missing, std::size_t n_cols,
                         const core::DenseMatrix<double>& x, const core::DenseMatrix<double>& c);

// Sum of (x_i - c)^2 (-0.0 when empty).
double sum_squared_deviations(const std::vector<double>& x, double c);
// |x_i - c| for every value.
std::vector<double> absolute_deviations(const std::vector<double>& x, double c);
// signum(x_i) * trunc(|x_i| / s), the sign taken from the sign bit; NaN stays NaN.
std::vector<double> signed_whole_multiples(const std::vector<double>& x, double s);
// For positions start..end: min(|a_i|, |b_i|) > t, the minimum ignoring one
// NaN operand (two NaNs give false).
std::vector<bool> both_magnitudes_exceed(const std::vector<double>& a, const std::vector<double>& b,
                                         std::size_t start, std::size_t end, double t);

}  // namespace quorvex::stats
