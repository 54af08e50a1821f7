// Robust z-scores within bins of a covariate, the alternative-hypothesis
// parser and the Šidák correction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

enum class Alternative { TwoSided, Greater, Less };

// Bins are (b_j, b_j+1]; points outside every bin score 0.
core::Result<std::vector<double>, StatisticsError> binned_robust_z_scores(const std::vector<double>& y,
                                                                          const std::vector<double>& x,
                                                                          const std::vector<double>& breaks);

std::optional<Alternative> parse_alternative(const std::string& name);

std::vector<double> sidak_adjust(const std::vector<double>& p_values);

// The count + 1 values i * h + start, i = 0 .. count.
std::vector<double> regular_breaks(double start, double h, std::size_t count);

// 1 where y is extreme (|robust z| above `threshold`) against the points of
// similar x on two grids shifted by half a bin, else 0.
core::Result<std::vector<std::uint8_t>, StatisticsError> local_outlier_flags(const std::vector<double>& y,
                                                                             const std::vector<double>& x,
                                                                             double threshold);

}  // namespace quorvex::stats
