// Seeded draws of the landmark builders of PHATE and diffusion maps: single
// indices drawn with given weights (distinct uniform indices come from
// core/sampling.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/random.h"

namespace quorvex::diffusion {

// Index i drawn with probability w_i / sum(w), with replacement.
class WeightedIndexSampler {
public:
    // None when there are no weights, a weight is negative or NaN, all are 0
    // or the total is infinite.
    static std::optional<WeightedIndexSampler> create(const std::vector<double>& weights);

    // One 64-bit draw (its top 52 bits) turned into u in [0, total); the
    // first index whose running sum exceeds u (bisection).
    std::size_t draw(core::ChaCha12& rng) const;

    double total() const { return cumulative_.back(); }

private:
    std::vector<double> cumulative_;
};

}  // namespace quorvex::diffusion
