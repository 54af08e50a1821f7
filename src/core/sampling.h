// Draws built on a ChaCha12 stream: uniform indices, in-place shuffles and
// distinct indices drawn without replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/fault.h"
#include "core/random.h"

namespace quorvex::core {

// Uniform integer in [0, m), m >= 1 (widening multiply with rejection).
inline std::uint64_t uniform_index(ChaCha12& rng, std::uint64_t m) {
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
inline void shuffle(ChaCha12& rng, std::vector<V>& v) {
    if (v.size() < 2) return;
    for (std::size_t i = v.size() - 1; i > 0; --i) {
        const std::size_t j = static_cast<std::size_t>(uniform_index(rng, i + 1));
        std::swap(v[i], v[j]);
    }
}

// `count` distinct indices of 0 .. length - 1, uniformly without
// replacement, in the order drawn: the first `count` steps of a Fisher-Yates
// pass over 0 .. length - 1 where step i swaps position i with
// i + uniform_index(length - i). Only the displaced positions are stored
// when count is small against length, so the expected work is O(count)
// either way; the draws, and so the result, do not depend on that choice.
// count > length is an internal fault.
std::vector<std::size_t> sample_distinct_indices(ChaCha12& rng, std::size_t length, std::size_t count);

}  // namespace quorvex::core
