// The distance metrics of the neighbour searches.
#pragma once

#include <optional>
#include <string>

namespace quorvex::core {

enum class DistanceMetric { SquaredEuclidean, Cosine, Manhattan };

// Lower-cases `name`; "euclidean"/"l2", "cosine", "manhattan"/"l1".
// Any other name gives no value; the caller decides the fallback.
std::optional<DistanceMetric> parse_distance_metric(const std::string& name);

// "squared_euclidean", "cosine" or "manhattan".
const char* metric_display_name(DistanceMetric metric);

}  // namespace quorvex::core
