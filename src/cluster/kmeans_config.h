// Settings of a k-means training run and the label conventions shared by the
// clustering code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/distance_metric.h"

namespace quorvex::cluster {

using core::DistanceMetric;

// A 0-based centroid index, one per row.
using Label = std::uint64_t;
// "No label yet": all bits set.
inline constexpr Label kNoLabel = ~Label{0};

// How each iteration assigns rows to centroids.
enum class KMeansAssignment : std::uint8_t {
    HamerlyGemm = 0,  // Hamerly's bounds, matrix-product assignment
    HamerlySimd = 1,  // Hamerly's bounds, per-row vector kernels
    Gemm = 2,         // full matrix-product assignment every iteration
    DirectSimd = 3,   // full per-row assignment every iteration
    Auto = 4,         // chosen from the metric and the dimension
};

// Seeding of the centroids.
enum class KMeansInit : std::uint8_t { Random = 0, KMeansParallel = 1 };

// "Random" / "KMeansParallel".
const char* kmeans_init_name(KMeansInit init);

struct KMeansConfig {
    std::uint64_t max_iters = 30;
    KMeansAssignment assignment = KMeansAssignment::Auto;
    std::optional<KMeansInit> init;  // none: k-means|| for k <= 200, random selection above
    bool rebalance = false;
};

// Lower-cases `s`: "random" -> Random, "parallel" / "plusplus" ->
// KMeansParallel, anything else -> none (automatic choice).
std::optional<KMeansInit> parse_kmeans_init(const std::string& s);

}  // namespace quorvex::cluster
