#include "core/distance_metric.h"

#include <cctype>

namespace quorvex::core {

std::optional<DistanceMetric> parse_distance_metric(const std::string& name) {
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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
    return "squared_euclidean";
}

}  // namespace quorvex::core
