// The distance between two stored rows of an index, in the index's metric.
#pragma once

#include <cstddef>
#include <vector>

#include "core/distance_metric.h"
#include "distance/kernels.h"

namespace quorvex::ann {

// Rows a and b of `rows` (row-major, `dim` values per row): the sum of
// squared differences, the sum of absolute differences, or for Cosine
// 1 - dot / (norms[a] * norms[b]) when that product is positive, else
// exactly 1. `norms` is read only for Cosine.
template <class T>
inline T stored_pair_distance(const std::vector<T>& rows, std::size_t dim, core::DistanceMetric metric,
                              const std::vector<T>& norms, std::size_t a, std::size_t b) {
    const T* ra = rows.data() + a * dim;
    const T* rb = rows.data() + b * dim;
    switch (metric) {
        case core::DistanceMetric::SquaredEuclidean: return distance::squared_euclidean(ra, rb, dim);
        case core::DistanceMetric::Manhattan: return distance::manhattan(ra, rb, dim);
        case core::DistanceMetric::Cosine:
            return distance::cosine_distance(distance::dot(ra, rb, dim), norms[a], norms[b]);
    }
    return T(0);
}

}  // namespace quorvex::ann
