// Linear mixed model with one random intercept per group,
//   y = X beta + b_g + e,  b_g ~ N(0, tau^2),  e ~ N(0, sigma^2),
// fitted by restricted maximum likelihood on sufficient statistics (cross
// products and per-group sums), so the fit costs O(G p^2) per step whatever
// the number of observations. Parameterised by the variance ratio
// gamma = tau^2 / sigma^2, with H = I + gamma Z Z' and Cov(y) = sigma^2 H.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/dense_matrix.h"
#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

// Sufficient statistics of the data: n observations, p fixed effects, G groups.
struct MixedModelData {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t n_groups = 0;
    core::DenseMatrix<double> xtx;           // X'X, p x p
    std::vector<double> xty;                 // X'y, p
    double yty = 0.0;                        // y'y
    std::vector<double> group_sizes;         // n_g, G
    std::vector<double> group_y_sums;        // sum of y in group g, G
    core::DenseMatrix<double> group_x_sums;  // row g: the sum of the rows of X in group g, G x p
};

struct MixedModelOptions {
    double max_ratio = 1e6;  // upper end of the search interval of gamma
    double tol = 1e-8;       // tolerance of the one-dimensional search
    bool satterthwaite = true;
};

// Generalised least squares at one variance ratio.
struct GlsFit {
    std::vector<double> beta;
    core::DenseMatrix<double> xthx_inverse;  // (X' H^-1 X)^-1
    double log_det_xthx = 0.0;               // ln det (X' H^-1 X)
    double log_det_h = 0.0;                  // ln det H
    double quadratic_form = 0.0;             // (y - X beta)' H^-1 (y - X beta)
};

struct MixedModelFit {
    std::vector<double> coefficients;
    std::vector<double> std_errors;
    std::vector<double> t_values;
    std::vector<double> df;
    std::vector<double> p_values;
    double sigma2 = 0.0;
    double tau2 = 0.0;
    double ratio = 0.0;
    bool at_zero = false;   // gamma is 0
    bool at_upper = false;  // gamma >= 0.99 max_ratio
};

// Sufficient statistics of y (n), x (n x p) and 0-based group labels (n);
// G is the largest label + 1. Fails on mismatched lengths or a non-finite
// value of y or x.
core::Result<MixedModelData, StatisticsError> mixed_model_data_from_raw(const std::vector<double>& y,
                                                                        const core::DenseMatrix<double>& x,
                                                                        const std::vector<std::size_t>& groups);

// REML fit with standard errors, t values, degrees of freedom (Satterthwaite
// by default, else n - p) and two-sided p-values of the fixed effects.
core::Result<MixedModelFit, StatisticsError> fit_mixed_model(const MixedModelData& data,
                                                            const std::optional<MixedModelOptions>& options = {});

// GLS through the Woodbury form of H^-1 (gamma finite and >= 0).
core::Result<GlsFit, StatisticsError> gls_at_ratio(const MixedModelData& data, double ratio);

// -2 REML log-likelihood with sigma^2 profiled out; +inf where undefined.
double reml_criterion(const MixedModelData& data, double ratio);

// theta2^2 [(X' H(theta1^2)^-1 X)^-1]_ii; NaN when the GLS step fails.
double fixed_effect_variance(const MixedModelData& data, double theta1, double theta2, std::size_t i);

}  // namespace quorvex::stats
