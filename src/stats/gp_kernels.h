// Numerical pieces of a one-dimensional Gaussian-process regression with
// landmarks: the Matérn 5/2 kernel matrix, the landmark Gram factorisation
// with a growing jitter, and row-wise centring.
#pragma once

#include <cstddef>
#include <vector>

#include "core/dense_matrix.h"
#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

struct LandmarkJitter {
    double initial_jitter = 0.0;
    std::size_t max_retries = 0;
};

struct LandmarkFactor {
    core::DenseMatrix<double> l;  // lower Cholesky factor of K + jitter I
    double jitter = 0.0;
};

// Matérn 5/2 with unit amplitude at distance r.
double matern52(double r, double length_scale);

// out[i, j] = k(|x_i - z_j|); `out` must be x.size() x z.size().
void matern52_fill(core::DenseMatrix<double>& out, const std::vector<double>& x, const std::vector<double>& z,
                   double length_scale);
// Same result; column ranges on the worker pool from 65536 entries up.
void matern52_fill_parallel(core::DenseMatrix<double>& out, const std::vector<double>& x,
                            const std::vector<double>& z, double length_scale);

// Every row (of `row_length` values) of the row-major `data` minus v.
void subtract_row_vector(std::vector<double>& data, std::size_t row_length, const std::vector<double>& v);

// Lower Cholesky factor of a symmetric matrix (lower triangle read); the
// failure names the first pivot that is not positive.
core::Result<core::DenseMatrix<double>, CholeskyError> cholesky_lower(const core::DenseMatrix<double>& a);

core::Result<LandmarkFactor, StatisticsError> factor_landmark_gram(const core::DenseMatrix<double>& k,
                                                                   const LandmarkJitter& settings);

}  // namespace quorvex::stats
