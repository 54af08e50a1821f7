/*
 * Stores running sums of non-negative weights and draws an index by bisecting them with a uniform
 * value scaled to the total.
 */
#include "diffusion/sampling.h"

#include <algorithm>
#include <cmath>


namespace quorvex::diffusion {

std::optional<WeightedIndexSampler> WeightedIndexSampler::create(const std::vector<double>& weights) {
    if (weights.empty()) return std::nullopt;
    WeightedIndexSampler s;
    s.cumulative_.resize(weights.size());
    double total = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // The negated test rejects NaN as well as negative weights.
        if (!(weights[i] >= 0.0)) return std::nullopt;
        total += weights[i];
        s.cumulative_[i] = total;
    }
    if (!(total > 0.0) || !std::isfinite(total)) return std::nullopt;
    return s;
}

std::size_t WeightedIndexSampler::draw(core::ChaCha12& rng) const {
    const double u = core::u52(rng.next_u64()) * total();
    // upper_bound finds the first sum strictly above u, so a zero weight, whose running sum equals
    // the one before it, is never drawn; weights {1, 3} give sums {1, 4}, and u below 1 picks
    // index 0.
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
    // u < total, so an entry exceeds it; the guard covers rounding at the top.
    if (it == cumulative_.end()) return cumulative_.size() - 1;
    return static_cast<std::size_t>(it - cumulative_.begin());
}

}  // namespace quorvex::diffusion
