// The enrichment null fitted over a grid of gene-set sizes (anchor sizes),
// and its reading at any set size by log-linear interpolation.
#pragma once

#include <cstddef>
#include <vector>

#include "core/result.h"
#include "stats/gamma_fit.h"
#include "stats/methods_error.h"

namespace quorvex::stats {

// One vector per gamma parameter, one entry per anchor size. The last three
// fields travel with the grid to and from its R list form only.
struct NullModelGrid {
    std::vector<double> anchor_sizes;  // ascending
    std::vector<double> shape_pos;
    std::vector<double> scale_pos;
    std::vector<double> shape_neg;
    std::vector<double> scale_neg;
    std::vector<double> pos_ratio;
    double ks_pos = 1.0;
    double ks_neg = 1.0;
    bool centred = true;
};

// Up to `n_anchors` distinct sizes from 1 to n / 2, spaced evenly in ln(size)
// and ascending; fewer when rounding makes sizes coincide. Empty for n <= 1.
std::vector<std::size_t> log_spaced_sizes(std::size_t n, std::size_t n_anchors);

// At least one anchor and one value per anchor for every parameter; the
// first problem found is reported as an invalid argument.
core::Result<core::Unit, MethodsError> validate_null_model(const NullModelGrid& grid);

// The null parameters at `set_size` (read as 1 below 1); pos_ratio clamped
// to [0, 1]. The grid must be valid.
NullParameters null_parameters_at(const NullModelGrid& grid, double set_size);

}  // namespace quorvex::stats
