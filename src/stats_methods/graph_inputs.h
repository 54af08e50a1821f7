// Small input helpers of the graph methods: two vector normalisations, the
// choice of a neighbour count and the pre-processing option of graph
// construction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::stats_methods {

enum class GraphPreprocessing { None, Scaling, SqrtSd };

// Divides every value by the sum when the sum is positive; otherwise leaves
// the values alone.
void normalise_to_unit_sum(std::vector<double>& values);

// (v - lo) / (hi - lo) with lo and hi the extremes of the non-NaN values;
// all zeros when that range is not a positive finite number.
std::vector<double> min_max_scale(const std::vector<double>& values);

// The requested count when present and not 0, else ceil(0.3 base); then 1
// for 0, else at most n_nodes - 1 (at most 1 below two nodes).
std::size_t resolve_count(std::optional<std::size_t> requested, std::size_t base, std::size_t n_nodes);

// "none", "sd" / "scaling" or "sqrt_sd" in any letter case. Any other name
// logs "Unknown string provided: <name>. Using the default (No additional
// pre-processing)" and gives None.
GraphPreprocessing parse_graph_preprocessing(const std::string& name);

}  // namespace quorvex::stats_methods
