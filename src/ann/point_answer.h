// The answer of one stored point's search in an index of the package.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::ann {

// Neighbour input rows and their distances, ascending by distance, and the
// input row of the point that asked.
template <class T>
struct PointAnswer {
    std::vector<std::size_t> ids;
    std::size_t input_id = 0;
    std::vector<T> dists;
};

}  // namespace quorvex::ann
