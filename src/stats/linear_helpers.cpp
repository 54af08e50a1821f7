/*
 * Computes a log-determinant that returns none, rather than stopping, on a matrix that is not
 * numerically positive definite, and a plain matrix-vector product. Both check shapes with
 * QV_CHECK.
 */
#include "stats/linear_helpers.h"

#include <algorithm>
#include <cmath>

#include "core/fault.h"

namespace quorvex::stats {

std::optional<double> cholesky_log_det(const core::DenseMatrix<double>& a) {
    QV_CHECK(a.nrow() == a.ncol(), "cholesky_log_det needs a square matrix");
    const std::size_t n = a.nrow();
    if (n == 0) return 0.0;
    double m = 0.0;
    // The largest absolute diagonal entry sets the relative pivot floor.
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(a(i, i)));
    if (!(m > 0.0)) return std::nullopt;
    const double floor = 1e-14 * m;
    // lower factor, row-major packed by rows of the full square
    std::vector<double> l(n * n, 0.0);
    double log_det = 0.0;
    // Factorises row by row into a row-major square buffer, and ln det is 2 Σ ln l_ii. For diag(4,
    // 9) the pivots are 2 and 3, giving 2(ln 2 + ln 3) = ln 36.
    for (std::size_t i = 0; i < n; ++i) {
        double* li = l.data() + i * n;
        for (std::size_t j = 0; j <= i; ++j) {
            const double* lj = l.data() + j * n;
            double s = a(i, j);
            for (std::size_t k = 0; k < j; ++k) s -= li[k] * lj[k];
            if (j == i) {
                if (!(std::isfinite(s) && s > floor)) return std::nullopt;
                li[i] = std::sqrt(s);
                log_det += 2.0 * std::log(li[i]);
            } else {
                li[j] = s / lj[j];
            }
        }
    }
    return log_det;
}

std::vector<double> mat_vec(const core::DenseMatrix<double>& m, const std::vector<double>& v) {
    QV_CHECK(m.ncol() == v.size(), "mat_vec: the vector length differs from the column count");
    std::vector<double> out(m.nrow(), 0.0);
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        double s = 0.0;
        for (std::size_t k = 0; k < v.size(); ++k) s += m(i, k) * v[k];
        out[i] = s;
    }
    return out;
}

}  // namespace quorvex::stats
