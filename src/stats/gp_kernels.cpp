/*
 * Builds Matérn 5/2 kernel matrices between two point sets, either serially or split by columns
 * over a worker pool. Factors a landmark Gram matrix by Cholesky, adding an ever larger diagonal
 * jitter until the factorisation succeeds. factor_landmark_gram calls cholesky_lower once per
 * attempt on a fresh jittered copy of the input. The fill functions write into a matrix the caller
 * has already sized, and both check that size first.
 */
#include "stats/gp_kernels.h"

#include <algorithm>
#include <cmath>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::stats {

double matern52(double r, double length_scale) {
    // u = sqrt(5) r / length_scale. At r = 0 the value is 1, and it decays towards 0 as distance
    // grows.
    const double u = r * 2.23606797749979 / length_scale;
    return std::exp(-u) * (u * u / 3.0 + u + 1.0);
}

namespace {

// Shape mismatches go through QV_CHECK; the fill functions return nothing.
void check_shape(const core::DenseMatrix<double>& out, std::size_t n, std::size_t m) {
    QV_CHECK(out.nrow() == n, "kernel fill: row count mismatch");
    QV_CHECK(out.ncol() == m, "kernel fill: column count mismatch");
}

// Fills columns j0 up to but excluding j1, so each call touches only its own columns.
void fill_columns(core::DenseMatrix<double>& out, const std::vector<double>& x, const std::vector<double>& z,
                  double length_scale, std::size_t j0, std::size_t j1) {
    for (std::size_t j = j0; j < j1; ++j)
        for (std::size_t i = 0; i < x.size(); ++i) out.at(i, j) = matern52(std::fabs(x[i] - z[j]), length_scale);
}

}  // namespace

void matern52_fill(core::DenseMatrix<double>& out, const std::vector<double>& x, const std::vector<double>& z,
                   double length_scale) {
    check_shape(out, x.size(), z.size());
    fill_columns(out, x, z, length_scale, 0, z.size());
}

void matern52_fill_parallel(core::DenseMatrix<double>& out, const std::vector<double>& x,
                            const std::vector<double>& z, double length_scale) {
    check_shape(out, x.size(), z.size());
    const std::size_t n = x.size();
    const std::size_t m = z.size();
    // Below 65536 entries the work runs on the calling thread. This also covers m = 0, so the
    // division below never sees zero parts.
    if (n * m < 65536) {
        fill_columns(out, x, z, length_scale, 0, m);
        return;
    }
    // Splits the columns into contiguous blocks of ceil(m / parts) columns; m = 10 with 4 threads
    // gives [0,3), [3,6), [6,9) and [9,10). A block that starts past m is an empty range. Blocks
    // never share a column, so no locking is needed.
    const std::size_t parts = std::min(std::max<std::size_t>(core::num_threads(), 1), m);
    const std::size_t width = (m + parts - 1) / parts;
    core::parallel_for(0, parts, [&](std::size_t p) {
        fill_columns(out, x, z, length_scale, p * width, std::min(m, (p + 1) * width));
    });
}

void subtract_row_vector(std::vector<double>& data, std::size_t row_length, const std::vector<double>& v) {
    if (row_length == 0) return;
    // Only the first min(row_length, v.size()) entries of each row change, and a final partial row
    // is cut at the end of data.
    const std::size_t k = std::min(row_length, v.size());
    for (std::size_t start = 0; start < data.size(); start += row_length) {
        const std::size_t end = std::min(data.size(), start + k);
        for (std::size_t p = start; p < end; ++p) data[p] -= v[p - start];
    }
}

// Factorises column by column, reading only a(i, j) with i ≥ j. A non-positive or non-finite pivot
// d at column j returns that index, and !(d > 0) also catches NaN.
core::Result<core::DenseMatrix<double>, CholeskyError> cholesky_lower(const core::DenseMatrix<double>& a) {
    const std::size_t n = a.nrow();
    QV_CHECK(a.ncol() == n, "Cholesky factorisation of a non-square matrix");
    core::DenseMatrix<double> l(n, n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        double d = a(j, j);
        for (std::size_t k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
        if (!(d > 0) || !std::isfinite(d)) return core::make_err(CholeskyError{j});
        const double ljj = std::sqrt(d);
        l.at(j, j) = ljj;
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = a(i, j);
            for (std::size_t k = 0; k < j; ++k) s -= l(i, k) * l(j, k);
            l.at(i, j) = s / ljj;
        }
    }
    return l;
}

// With initial_jitter 0 the attempts use 0, 1e-12, 1e-11, 1e-10 and so on; with 1e-8 they use
// 1e-8, 1e-7, 1e-6. max_retries counts the attempts after the first, and the error reports the
// last jitter tried.
core::Result<LandmarkFactor, StatisticsError> factor_landmark_gram(const core::DenseMatrix<double>& k,
                                                                   const LandmarkJitter& settings) {
    const std::size_t m = k.nrow();
    // Each retry raises the jitter tenfold, computed from the first non-zero
    // jitter by one power of ten so that 1e-12 reaches exactly 1e-10.
    const double base = settings.initial_jitter == 0.0 ? 1e-12 : settings.initial_jitter;
    double jitter = settings.initial_jitter;
    for (std::size_t attempt = 0;; ++attempt) {
        // Rebuilt from k on each attempt, so jitter is never added twice.
        core::DenseMatrix<double> a(m, k.ncol());
        for (std::size_t j = 0; j < k.ncol(); ++j)
            for (std::size_t i = 0; i < m; ++i) a.at(i, j) = k(i, j) + (i == j ? jitter : 0.0);
        auto l = cholesky_lower(a);
        if (l.ok()) return LandmarkFactor{std::move(l).value(), jitter};
        if (attempt >= settings.max_retries)
            return core::make_err(StatisticsError::gp_gram_not_positive_definite(m, jitter));
        const double steps = settings.initial_jitter == 0.0 ? static_cast<double>(attempt)
                                                            : static_cast<double>(attempt + 1);
        jitter = base * std::pow(10.0, steps);
    }
}

}  // namespace quorvex::stats
