// Measures of a clustering: the adjusted Rand index of two labellings, the
// silhouette on squared Euclidean distances (closed form, no pairwise
// distance matrix) and the inertia of a labelling against its centroids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex::cluster {

// Labels compared by value only. Vectors of different lengths are an
// internal fault; fewer than two labels give 1.
double adjusted_rand_index(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

struct Silhouette {
    double mean = 0.0;
    std::vector<double> scores;  // one per row
};

// n row-major rows of d values, one label per row (only the first n labels
// are read; fewer is an internal fault). Labels are categories: they are
// mapped to dense ids first, so their magnitude costs nothing. Fewer than two
// non-empty clusters leave the silhouette undefined: an internal fault with
// a text. A row whose cluster has one member scores 0, and so does a row
// whose two mean distances are both 0. Results do not depend on the thread
// count.
Silhouette compute_silhouette(const std::vector<double>& data, const std::vector<std::uint64_t>& labels,
                              std::size_t d, std::size_t n);

// Squared Euclidean distance of row i to centroid row labels[i] (both d
// values wide). A missing label or a centroid row beyond `centroids` is an
// internal fault.
double point_inertia(const std::vector<double>& data, const std::vector<double>& centroids,
                     const std::vector<std::uint64_t>& labels, std::size_t d, std::size_t i);

// Sum of point_inertia over the n rows, in fixed chunks added in order (the
// same result for any thread count).
double inertia(const std::vector<double>& data, const std::vector<double>& centroids,
               const std::vector<std::uint64_t>& labels, std::size_t d, std::size_t n);

}  // namespace quorvex::cluster
