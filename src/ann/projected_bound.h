// A cheap, certain lower bound on the squared Euclidean distance between two
// stored rows of a wide matrix, from their coordinates along a few
// orthonormal directions.
//
// For an orthonormal P (width x dim) and any rows q, x:
// |P(q - x)| <= |q - x|. The coordinates are computed once in double
// precision; every rounding on the way (the coordinates, the orthonormality
// of P, the short distance between coordinates, and the rounding of the
// distance kernels themselves in the rows' own float type) is covered by a
// margin, so `certainly_above(a, b, w)` is true only when the distance that
// distance::squared_euclidean (or its four-row form) returns for rows a and b
// is strictly greater than w, whatever the order in which the kernel adds.
// A search may therefore skip such a pair without computing it: it would
// have been rejected anyway, and the distances it does compute are the same.
//
// The directions span the leading principal directions of the cluster
// centroids, where most of the distance between rows of different clusters
// lies.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "distance/kernels.h"

namespace quorvex::ann {

struct ProjectedRows {
    std::size_t width = 0;       // directions kept; 0: no bound (never skips)
    std::vector<double> coords;  // n x width, one row per stored row
    std::vector<double> error;   // per row: bound on the error of its coordinates
    double scale = 0.0;          // turns a bound on |P(q - x)| into one on the kernel's value
    double floor = 0.0;          // absolute margin (underflow of the kernels)

    bool active() const { return width > 0; }

    // True only if the kernel distance between rows a and b is certainly > w
    // (false for a NaN or infinite w).
    bool certainly_above(std::size_t a, std::size_t b, double w) const {
        // Any order of summation keeps within the margin of 1e-12.
        const double s = distance::squared_euclidean(coords.data() + a * width, coords.data() + b * width, width);
        const double lower = std::sqrt(s) * (1.0 - 1e-12) - (error[a] + error[b]);
        return lower > 0.0 && lower * lower * scale > w + floor;
    }
};

// Coordinates of the n rows (row-major, n x dim, all finite) along the
// leading principal directions of the n_clusters centroids. Gives an
// inactive bound where it cannot help or cannot be made certain: narrow rows,
// too few distinct centroids, or rows too large for the margins.
template <class T>
ProjectedRows project_rows(const std::vector<T>& rows, std::size_t n, std::size_t dim, const std::vector<T>& centroids,
                           std::size_t n_clusters);

}  // namespace quorvex::ann
