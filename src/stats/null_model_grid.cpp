/*
 * Builds anchor set sizes spaced evenly in log scale, checks that a null-model grid has one value
 * per anchor for each gamma parameter, and reads the parameters at any set size. The reading
 * interpolates log-linearly between anchors, with the positive-tail ratio kept within [0, 1].
 * null_parameters_at does no checks of its own, so validate_null_model is meant to run on a grid
 * before it is read.
 */
#include "stats/null_model_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/saturate.h"
#include "stats/vector_helpers.h"

namespace quorvex::stats {

std::vector<std::size_t> log_spaced_sizes(std::size_t n, std::size_t n_anchors) {
    if (n <= 1) return {};
    // top is half of n, saturated on conversion and clamped to [1, n - 1]; n = 2 gives top = 1 and
    // the result {1}.
    std::size_t top = core::saturate_cast<std::size_t>(static_cast<double>(n) * 0.5);
    top = std::min(std::max<std::size_t>(top, 1), n - 1);
    if (n_anchors < 2 || top == 1) return {1};
    // With this step, i = 0 gives size 1 and the last index gives top. For example, n = 200 with 3
    // anchors gives top = 100 and sizes 1, 10, 100.
    const double step = std::log(static_cast<double>(top)) / static_cast<double>(n_anchors - 1);
    std::vector<std::size_t> sizes;
    sizes.reserve(n_anchors);
    for (std::size_t i = 0; i < n_anchors; ++i) {
        const double v = std::round(std::exp(static_cast<double>(i) * step));  // halves away from zero
        sizes.push_back(std::clamp<std::size_t>(core::saturate_cast<std::size_t>(v), 1, top));
    }
    // Rounding can repeat sizes. For n = 10 with 5 anchors, top = 5 and the raw sizes 1, 1, 2, 3,
    // 5 reduce to {1, 2, 3, 5}.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

core::Result<core::Unit, MethodsError> validate_null_model(const NullModelGrid& grid) {
    if (grid.anchor_sizes.empty())
        return core::make_err(MethodsError(
            StatisticsError::invalid_argument("The blitzGSEA null model has an empty anchor grid.")));
    const std::size_t n = grid.anchor_sizes.size();
    // Only the five per-anchor vectors are checked; the scalar fields and the ascending order of
    // anchor_sizes are not.
    const std::pair<const char*, const std::vector<double>*> fields[] = {{"shape_pos", &grid.shape_pos},
                                                                         {"scale_pos", &grid.scale_pos},
                                                                         {"shape_neg", &grid.shape_neg},
                                                                         {"scale_neg", &grid.scale_neg},
                                                                         {"pos_ratio", &grid.pos_ratio}};
    for (const auto& [name, values] : fields) {
        if (values->size() != n)
            return core::make_err(MethodsError(StatisticsError::invalid_argument(
                "The blitzGSEA null model has " + std::to_string(values->size()) + " values for '" + name +
                "' but " + std::to_string(n) + " anchor sizes.")));
    }
    return core::Unit{};
}

NullParameters null_parameters_at(const NullModelGrid& grid, double set_size) {
    // Set sizes below 1, including 0 and negative values, are read at 1.
    const double s = std::max(set_size, 1.0);
    const auto& a = grid.anchor_sizes;
    NullParameters p;
    p.shape_pos = interpolate_log_linear(a, grid.shape_pos, s);
    p.scale_pos = interpolate_log_linear(a, grid.scale_pos, s);
    p.shape_neg = interpolate_log_linear(a, grid.shape_neg, s);
    p.scale_neg = interpolate_log_linear(a, grid.scale_neg, s);
    const double r = interpolate_log_linear(a, grid.pos_ratio, s);
    // A NaN interpolation result is passed through unchanged rather than clamped.
    p.pos_ratio = std::isnan(r) ? r : std::clamp(r, 0.0, 1.0);
    return p;
}

}  // namespace quorvex::stats
