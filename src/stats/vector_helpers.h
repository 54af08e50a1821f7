// Small helpers over vectors of reals: median, median absolute deviation,
// type-7 quantile, interpolation on a logarithmic grid, kernel-name parser.
#pragma once

#include <optional>
#include <string>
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

}  // namespace quorvex::stats
