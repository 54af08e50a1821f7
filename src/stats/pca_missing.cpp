/*
 * Helpers for PCA on data with missing entries, stored row-major with entry (i, j) at i * n_cols +
 * j. missing_data_matrix builds a NaN mask and zero-fills the masked entries.
 * cholesky_inverse_logdet supplies an inverse and log-determinant. cumulative_r2 scores the fit as
 * components are added, and impute_from_model overwrites the masked entries with the model's
 * reconstruction. The two row loops run through parallel_fold over chunks of kRowChunk rows and
 * combine the partial results by addition.
 */
#include "stats/pca_missing.h"

#include "core/eigen.h"

#include <algorithm>
#include <cmath>

#include "core/parallel.h"
#include "stats/gp_kernels.h"
#include "stats/matrix_utils.h"

namespace quorvex::stats {

namespace {
constexpr std::size_t kRowChunk = 256;

std::size_t checked_entries(std::size_t n_rows, std::size_t n_cols) {
    // The overflow test divides instead of multiplying: the product fits exactly when n_rows <=
    // max / n_cols.
    QV_CHECK(n_cols == 0 || n_rows <= static_cast<std::size_t>(-1) / n_cols, "data matrix size overflows");
    return n_rows * n_cols;
}
}  // namespace

MissingDataMatrix missing_data_matrix(const std::vector<double>& values, std::size_t n_rows, std::size_t n_cols) {
    QV_CHECK(values.size() == checked_entries(n_rows, n_cols), "data matrix values have the wrong length");
    MissingDataMatrix m;
    m.values = values;
    m.missing.assign(values.size(), false);
    m.row_missing.assign(n_rows, 0);
    m.n_rows = n_rows;
    m.n_cols = n_cols;
    for (std::size_t i = 0; i < n_rows; ++i) {
        for (std::size_t j = 0; j < n_cols; ++j) {
            const std::size_t p = i * n_cols + j;
            // Each NaN is replaced by 0 and marked in the mask, so downstream sums over values can
            // ignore the mask without NaN spreading. For a row [1, NaN, NaN], row_missing is 2.
            if (std::isnan(values[p])) {
                m.values[p] = 0.0;
                m.missing[p] = true;
                ++m.row_missing[i];
            }
        }
        m.n_missing += m.row_missing[i];
    }
    return m;
}

core::Result<std::pair<core::DenseMatrix<double>, double>, StatisticsError> cholesky_inverse_logdet(
    const core::DenseMatrix<double>& a) {
    QV_CHECK(a.nrow() == a.ncol(), "Cholesky inverse of a non-square matrix");
    auto factor = cholesky_lower(a);
    if (!factor.ok()) return core::make_err(StatisticsError::cholesky_failed(factor.error()));
    const core::DenseMatrix<double>& l = factor.value();
    const std::size_t n = a.nrow();
    double log_det = 0.0;
    // Since A = L L', det A = (product of the l_ii)^2, so ln det A is twice the sum of ln l_ii.
    for (std::size_t i = 0; i < n; ++i) log_det += std::log(l(i, i));
    log_det *= 2.0;
    const Eigen::Index m = static_cast<Eigen::Index>(n);
    const Eigen::Map<const Eigen::MatrixXd> lm(l.data(), m, m);
    const Eigen::MatrixXd l_inv =
        lm.triangularView<Eigen::Lower>().solve(Eigen::MatrixXd::Identity(m, m));
    // A^-1 = L'^-1 L^-1, built from the triangular solve rather than a general inverse.
    const Eigen::MatrixXd inverse = l_inv.transpose() * l_inv;
    return std::make_pair(to_dense(inverse), log_det);
}

double frobenius_inner(const core::DenseMatrix<double>& a, const core::DenseMatrix<double>& b) {
    const std::size_t rows = std::min(a.nrow(), b.nrow()), cols = std::min(a.ncol(), b.ncol());
    // Starting at -0.0 keeps a sum of -0.0 terms at -0.0, because -0.0 is the exact additive
    // identity; an empty product gives -0.0.
    double total = -0.0;
    for (std::size_t j = 0; j < cols; ++j) {
        double column = -0.0;
        for (std::size_t i = 0; i < rows; ++i) column += a(i, j) * b(i, j);
        total += column;
    }
    return total;
}

std::vector<double> cumulative_r2(const std::vector<double>& values, const std::vector<bool>* missing,
                                  std::size_t n_cols, const core::DenseMatrix<double>& scores,
                                  const core::DenseMatrix<double>& loadings) {
    QV_CHECK(n_cols > 0, "cumulative R2 needs at least one column");
    const std::size_t q = scores.ncol();
    const std::size_t n = values.size() / n_cols;
    QV_CHECK(scores.nrow() >= n && loadings.nrow() >= n_cols && loadings.ncol() >= q,
             "cumulative R2: scores or loadings too small for the data");
    QV_CHECK(missing == nullptr || missing->size() >= n * n_cols, "cumulative R2: mask too short");
    // loadings transposed once, so that one feature's loadings are contiguous
    std::vector<double> lt(n_cols * q);
    for (std::size_t i = 0; i < n_cols; ++i)
        for (std::size_t j = 0; j < q; ++j) lt[i * q + j] = loadings(i, j);

    struct Sums {
        double total = 0.0;
        std::vector<double> resid;
    };
    // q holds the number of components. resid[j] accumulates the squared error of the
    // reconstruction that uses the first j + 1 components.
    Sums init{0.0, std::vector<double>(q, 0.0)};
    const Sums sums = core::parallel_fold(
        n, kRowChunk, init,
        [&](std::size_t lo, std::size_t hi) {
            Sums s{0.0, std::vector<double>(q, 0.0)};
            std::vector<double> row_scores(q);
            // Chunks cover disjoint row ranges, so each chunk reads only its own rows and writes
            // only its own Sums.
            for (std::size_t c = lo; c < hi; ++c) {
                for (std::size_t j = 0; j < q; ++j) row_scores[j] = scores(c, j);
                for (std::size_t i = 0; i < n_cols; ++i) {
                    const std::size_t p = c * n_cols + i;
                    if (missing != nullptr && (*missing)[p]) continue;
                    const double t = values[p];
                    s.total += t * t;
                    // The running reconstruction adds one component at a time. For an observed
                    // value 3 with contributions 2 then 1, resid gains 1 for one component and 0
                    // for two.
                    double running = 0.0;
                    for (std::size_t j = 0; j < q; ++j) {
                        running += row_scores[j] * lt[i * q + j];
                        const double r = t - running;
                        s.resid[j] += r * r;
                    }
                }
            }
            return s;
        },
        [](Sums acc, Sums part) {
            acc.total += part.total;
            for (std::size_t j = 0; j < acc.resid.size(); ++j) acc.resid[j] += part.resid[j];
            return acc;
        });
    std::vector<double> r2(q);
    // R^2 is one minus the residual over the total sum of squares of the observed entries; a zero
    // total makes these ratios non-finite.
    for (std::size_t j = 0; j < q; ++j) r2[j] = 1.0 - sums.resid[j] / sums.total;
    return r2;
}

double impute_from_model(std::vector<double>& values, const std::vector<bool>& missing, std::size_t n_cols,
                         const core::DenseMatrix<double>& x, const core::DenseMatrix<double>& c) {
    QV_CHECK(n_cols > 0, "imputation needs at least one column");
    const std::size_t n = values.size() / n_cols;
    const std::size_t q = x.ncol();
    QV_CHECK(missing.size() >= n * n_cols, "imputation: mask too short");
    QV_CHECK(x.nrow() >= n && c.nrow() >= n_cols && c.ncol() >= q, "imputation: model too small for the data");
    // Each row belongs to a single chunk, so the parallel writes into values never overlap. The
    // returned value is the sum of squares of all imputed entries.
    return core::parallel_fold(
        n, kRowChunk, 0.0,
        [&](std::size_t lo, std::size_t hi) {
            double written = 0.0;
            for (std::size_t i = lo; i < hi; ++i) {
                for (std::size_t j = 0; j < n_cols; ++j) {
                    const std::size_t p = i * n_cols + j;
                    if (!missing[p]) continue;
                    double v = 0.0;
                    for (std::size_t k = 0; k < q; ++k) v += x(i, k) * c(j, k);
                    values[p] = v;
                    written += v * v;
                }
            }
            return written;
        },
        [](double acc, double part) { return acc + part; });
}

double sum_squared_deviations(const std::vector<double>& x, double c) {
    double s = -0.0;
    // Starting from -0.0 keeps the same empty-sum sign as frobenius_inner.
    for (double v : x) s += (v - c) * (v - c);
    return s;
}

std::vector<double> absolute_deviations(const std::vector<double>& x, double c) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::fabs(x[i] - c);
    return out;
}

std::vector<double> signed_whole_multiples(const std::vector<double>& x, double s) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        if (std::isnan(v)) {
            out[i] = v;
            continue;
        }
        // signbit takes -0.0 as negative, so -0.0 stays -0.0. For example, v = -7.5 with s = 2
        // gives -trunc(3.75) = -3.
        const double sign = std::signbit(v) ? -1.0 : 1.0;
        out[i] = sign * std::trunc(std::fabs(v) / s);
    }
    return out;
}

std::vector<bool> both_magnitudes_exceed(const std::vector<double>& a, const std::vector<double>& b,
                                         std::size_t start, std::size_t end, double t) {
    QV_CHECK(start <= end && end <= a.size() && end <= b.size(), "position range beyond the vectors");
    std::vector<bool> out(end - start);
    for (std::size_t i = start; i < end; ++i) {
        // fmin ignores one NaN operand; two NaNs give NaN, which compares false
        const double m = std::fmin(std::fabs(a[i]), std::fabs(b[i]));
        // The output is indexed from start, so out[0] refers to position start.
        out[i - start] = m > t;
    }
    return out;
}

}  // namespace quorvex::stats
