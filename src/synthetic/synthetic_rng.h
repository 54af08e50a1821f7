// The random stream of the synthetic-data generators: one ChaCha12 stream per
// call, seeded from the call's seed, with the few draws the generators use.
// Every draw consumes a fixed number of 32-bit words, so the order of draws
// in a generator fixes its output for a given seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/random.h"

namespace quorvex::synthetic {

class SyntheticRng {
public:
    static SyntheticRng from_seed(std::uint64_t seed) { return SyntheticRng(seed); }

    std::uint32_t next_u32() { return stream_.next_u32(); }
    // Two words, the first as the low half (a draw may straddle two buffers).
    std::uint64_t next_u64() { return stream_.next_u64(); }

    // Uniform in [0, 1) from the top 53 bits of a 64-bit draw.
    double unit_uniform() { return core::u53(next_u64()); }

    // Uniform in [lo, hi): v * (hi - lo) + lo with v from the top 52 bits of a
    // 64-bit draw. Fails with "cannot sample empty range" unless lo < hi, and
    // without a text when hi - lo is not finite; both checks run per draw.
    double uniform_range(double lo, double hi);

    // Uniform integer in [0, k) by widening multiplication with one
    // correction draw; 32-bit words for k < 2^32, 64-bit draws above.
    // k = 0 fails with "cannot sample empty range".
    std::uint64_t uniform_below(std::uint64_t k);

    // Standard normal by the cosine branch of Box-Muller; two fresh uniforms.
    double box_muller_normal();

    // In-place permutation. Short lists take their swap positions from
    // chunks: one draw below (m)(m+1)...(m+q-1) serves the next q positions.
    template <class T>
    void shuffle(std::vector<T>& list);

private:
    explicit SyntheticRng(std::uint64_t seed) : stream_(seed) {}
    // Largest q and product m (m+1) ... (m+q-1) that stays below 2^32.
    static std::pair<std::uint32_t, unsigned> chunk_bound(std::uint32_t m);

    core::ChaCha12 stream_;
};

template <class T>
void SyntheticRng::shuffle(std::vector<T>& list) {
    const std::size_t len = list.size();
    if (len <= 1) return;
    if (len >= 0xFFFFFFFFull) {
        for (std::size_t i = 0; i < len; ++i) std::swap(list[i], list[uniform_below(i + 1)]);
        return;
    }
    std::uint32_t n = 0;
    std::uint32_t chunk = 0;
    unsigned remaining = 1;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint32_t m = n + 1;
        if (remaining == 0) {
            const auto [bound, count] = chunk_bound(m);
            chunk = static_cast<std::uint32_t>(uniform_below(bound));
            remaining = count;
        }
        --remaining;
        std::size_t index;
        if (remaining == 0) {
            index = chunk;
        } else {
            index = chunk % m;
            chunk /= m;
        }
        n = m;
        std::swap(list[i], list[index]);
    }
}

}  // namespace quorvex::synthetic
