/*
 * Small independent input helpers for graph construction: in-place normalisation to unit sum,
 * min–max scaling, the clamped choice of a neighbour count, and case-insensitive parsing of the
 * pre-processing option. None of them shares state with the others.
 */
#include "stats_methods/graph_inputs.h"

#include <cmath>

#include "core/log.h"
#include "core/saturate.h"
#include "core/text.h"

namespace quorvex::stats_methods {

void normalise_to_unit_sum(std::vector<double>& values) {
    double s = 0.0;
    for (const double v : values) s += v;
    // The negated test also catches a NaN sum, not only zero or a negative one.
    if (!(s > 0.0)) return;
    for (double& v : values) v /= s;
}

std::vector<double> min_max_scale(const std::vector<double>& values) {
    double lo = NAN, hi = NAN;
    for (const double v : values) {
        // NaN entries are skipped when finding the extremes. lo and hi stay NaN when every value
        // is NaN or the vector is empty.
        if (std::isnan(v)) continue;
        if (std::isnan(lo) || v < lo) lo = v;
        if (std::isnan(hi) || v > hi) hi = v;
    }
    const double range = hi - lo;
    std::vector<double> out(values.size(), 0.0);
    // A NaN, zero or infinite range yields all zeros instead of a division.
    if (!(range > 0.0) || !std::isfinite(range)) return out;
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = (values[i] - lo) / range;
    return out;
}

std::size_t resolve_count(std::optional<std::size_t> requested, std::size_t base, std::size_t n_nodes) {
    // Example: no request, base 5 gives ceil(1.5) = 2. With n_nodes = 10 the cap is 9, so 2 is
    // returned. With n_nodes = 2 the cap is 1, so 1 is returned.
    const std::size_t c = (requested && *requested != 0)
                              ? *requested
                              : core::saturate_cast<std::size_t>(std::ceil(0.3 * static_cast<double>(base)));
    const std::size_t cap = n_nodes >= 2 ? n_nodes - 1 : 1;
    // A zero count, which comes from base 0, is raised to 1.
    if (c == 0) return 1;
    return c < cap ? c : cap;
}

GraphPreprocessing parse_graph_preprocessing(const std::string& name) {
    const std::string t = core::lower_ascii(name);
    if (t == "none") return GraphPreprocessing::None;
    if (t == "sd" || t == "scaling") return GraphPreprocessing::Scaling;
    if (t == "sqrt_sd") return GraphPreprocessing::SqrtSd;
    core::log_line("Unknown string provided: " + name + ". Using the default (No additional pre-processing)");
    return GraphPreprocessing::None;
}

}  // namespace quorvex::stats_methods
