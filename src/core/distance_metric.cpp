/*
 * Maps user metric names to DistanceMetric, case-insensitively through ascii_lower, and maps each
 * metric back to its display name.
 */
#include "core/distance_metric.h"

#include "core/text.h"

namespace quorvex::core {

std::optional<DistanceMetric> parse_distance_metric(const std::string& name) {
    const std::string lower = ascii_lower(name);
    if (lower == "euclidean" || lower == "l2") return DistanceMetric::SquaredEuclidean;
    if (lower == "cosine") return DistanceMetric::Cosine;
    if (lower == "manhattan" || lower == "l1") return DistanceMetric::Manhattan;
    return std::nullopt;
}

const char* metric_display_name(DistanceMetric metric) {
    switch (metric) {
        case DistanceMetric::SquaredEuclidean: return "squared_euclidean";
        case DistanceMetric::Cosine: return "cosine";
        case DistanceMetric::Manhattan: return "manhattan";
    }
    // Reached only for a value outside the three enumerators; such a value is shown under the
    // squared Euclidean name.
    return "squared_euclidean";
}

}  // namespace quorvex::core
