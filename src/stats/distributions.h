// Tail probabilities of the common sampling distributions, the normal
// quantile, the Kolmogorov distribution and a one-sample Kolmogorov-Smirnov
// test against a gamma distribution.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

enum class TailDirection { TwoSided, Below, Above };

// Regularised incomplete gamma P(a, x) and Q(a, x) (series / continued fraction).
double regularised_gamma_lower(double a, double x);
double regularised_gamma_upper(double a, double x);

double normal_sf(double x);
double normal_cdf(double x);
core::Result<double, StatisticsError> normal_quantile(double p);

core::Result<double, StatisticsError> student_t_sf(double t, double df);
core::Result<double, StatisticsError> student_t_cdf(double t, double df);
core::Result<double, StatisticsError> student_t_two_sided_p(double t, double df);
core::Result<double, StatisticsError> f_sf(double x, double df1, double df2);
core::Result<double, StatisticsError> chi_squared_sf(double x, double df);
core::Result<double, StatisticsError> gamma_sf(double x, double shape, double scale);
core::Result<double, StatisticsError> gamma_cdf(double x, double shape, double scale);

// Q_KS(lambda) = P(K > lambda).
double kolmogorov_sf(double lambda);

// (D, p-value) of the sample against Gamma(shape, scale).
core::Result<std::pair<double, double>, StatisticsError> ks_test(const std::vector<double>& x, double shape,
                                                                 double scale);

// "twosided", "below", "above" in any letter case.
std::optional<TailDirection> parse_tail_direction(const std::string& name);

}  // namespace quorvex::stats
