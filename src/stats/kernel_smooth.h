// Gaussian kernel regression of one variable and two bandwidth rules
// (Sheather-Jones solve-the-equation and the normal reference).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

enum class DistanceKind { Euclidean, SquaredEuclidean };

// (evaluation points sorted ascending, smoothed value at each); NaN where no
// point lies within the kernel's cutoff.
core::Result<std::pair<std::vector<double>, std::vector<double>>, StatisticsError> kernel_smooth(
    const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& eval_points,
    double bandwidth);

core::Result<double, StatisticsError> sheather_jones_bandwidth(const std::vector<double>& sample);
core::Result<double, StatisticsError> normal_reference_bandwidth(const std::vector<double>& sample);

std::optional<DistanceKind> parse_distance_kind(const std::string& name);

// Inner steps of the Sheather-Jones rule.
constexpr std::size_t kPairCountBins = 1000;
// (bin width d, 1000 counts of pairs i bins apart)
std::pair<double, std::vector<double>> pair_distance_counts(const std::vector<double>& sample);
double phi4_functional(std::size_t n, double d, const std::vector<double>& counts, double h);
double phi6_functional(std::size_t n, double d, const std::vector<double>& counts, double h);
// Brent's zeroin; none when the bracket does not hold or the iterations run out.
std::optional<double> find_root_brent(double lower, double upper, double f_lower, double f_upper,
                                      const std::function<double(double)>& f, double tol, int max_iter);

}  // namespace quorvex::stats
