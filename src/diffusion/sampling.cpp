#include "diffusion/sampling.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "cluster/sampling.h"
#include "core/fault.h"

namespace quorvex::diffusion {

std::vector<std::size_t> sample_distinct_indices(core::ChaCha12& rng, std::size_t length, std::size_t count) {
    QV_CHECK(count <= length, "cannot draw " + std::to_string(count) + " distinct indices from " +
                                  std::to_string(length));
    std::vector<std::size_t> pool(length);
    std::iota(pool.begin(), pool.end(), std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t j = i + static_cast<std::size_t>(cluster::uniform_index(rng, length - i));
        std::swap(pool[i], pool[j]);
    }
    pool.resize(count);
    return pool;
}

std::optional<WeightedIndexSampler> WeightedIndexSampler::create(const std::vector<double>& weights) {
    if (weights.empty()) return std::nullopt;
    WeightedIndexSampler s;
    s.cumulative_.resize(weights.size());
    double total = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] >= 0.0)) return std::nullopt;
        total += weights[i];
        s.cumulative_[i] = total;
    }
    if (!(total > 0.0) || !std::isfinite(total)) return std::nullopt;
    return s;
}

std::size_t WeightedIndexSampler::draw(core::ChaCha12& rng) const {
    const double u = core::u52(rng.next_u64()) * total();
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
    // u < total, so an entry exceeds it; the guard covers rounding at the top.
    if (it == cumulative_.end()) return cumulative_.size() - 1;
    return static_cast<std::size_t>(it - cumulative_.begin());
}

}  // namespace quorvex::diffusion
