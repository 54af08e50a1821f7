// Seeded draws used by the clustering code: uniform indices and in-place
// shuffles driven by a ChaCha12 stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/fault.h"
#include "core/random.h"

namespace quorvex::cluster {

// Uniform integer in [0, m), m >= 1 (widening multiply with rejection).
inline std::uint64_t uniform_index(core::ChaCha12& rng, std::uint64_t m) {
    QV_CHECK(m > 0, "cannot sample from an empty range");
    const std::uint64_t threshold = (0 - m) % m;
    for (;;) {
        const std::uint64_t x = rng.next_u64();
        const unsigned __int128 p = static_cast<unsigned __int128>(x) * m;
        if (static_cast<std::uint64_t>(p) >= threshold) return static_cast<std::uint64_t>(p >> 64);
    }
}

// Uniform Fisher-Yates shuffle; draws nothing for fewer than two elements.
template <class V>
inline void shuffle(core::ChaCha12& rng, std::vector<V>& v) {
    if (v.size() < 2) return;
    for (std::size_t i = v.size() - 1; i > 0; --i) {
        const std::size_t j = static_cast<std::size_t>(uniform_index(rng, i + 1));
        std::swap(v[i], v[j]);
    }
}

// Uniform double in [0, 1) from the top 53 bits of a 64-bit draw.
inline double uniform_unit(core::ChaCha12& rng) { return core::u53(rng.next_u64()); }

}  // namespace quorvex::cluster
