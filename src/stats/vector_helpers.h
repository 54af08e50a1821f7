// Small helpers over vectors of reals: median, median absolute deviation,
// type-7 quantile, interpolation on a logarithmic grid, kernel-name parser.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::stats {

enum class RbfKernel { Gaussian, Bump, InverseQuadratic };

// None for an empty input.
std::optional<double> median(const std::vector<double>& values);

// median(|v - median(v)|), times `scale` when given; none for an empty input.
std::optional<double> median_abs_deviation(const std::vector<double>& values, std::optional<double> scale);

// Linear-interpolation quantile (Hyndman and Fan type 7); p is clamped to
// [0, 1]. `values` must not be empty (internal fault).
double quantile(const std::vector<double>& values, double p);

// Piecewise-linear in ln(position) between grid points, end segments
// extended. The grid must be non-empty with at least as many values as
// positions (internal fault otherwise).
double interpolate_log_linear(const std::vector<double>& positions, const std::vector<double>& values, double x);

std::optional<RbfKernel> parse_rbf_kernel(const std::string& name);

// Least-squares line y = intercept + slope x through the pairs (x[i], y[i])
// of the shorter length n; sums in double precision, results in single.
// Returns (intercept, slope). Fewer than two pairs, or x constant over the
// pairs used, leave the slope undefined: both come back NaN.
std::pair<float, float> least_squares_line(const std::vector<float>& x, const std::vector<float>& y);

}  // namespace quorvex::stats
