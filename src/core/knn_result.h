// The neighbour graph of n points: per point, its neighbour indices (0-based)
// and, when present, their distances in the same order.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace quorvex::core {

template <class T>
struct KnnResult {
    std::vector<std::vector<std::size_t>> indices;
    std::optional<std::vector<std::vector<T>>> dist;

    std::size_t n_points() const { return indices.size(); }
};

}  // namespace quorvex::core
