/*
 * Implements the derived draws on top of next_u32 and next_u64: bounded floats, bounded integers,
 * normals and the chunk size used by shuffle. Every draw uses a fixed number of words except
 * uniform_below. That one takes a second word or draw only when the first product lands close
 * enough to the boundary to carry.
 */
#include "synthetic/synthetic_rng.h"

#include <cmath>

#include "core/fault.h"

namespace quorvex::synthetic {

double SyntheticRng::uniform_range(double lo, double hi) {
    // The negated comparison also rejects NaN bounds.
    if (!(lo < hi)) core::fail("cannot sample empty range");
    const double scale = hi - lo;
    if (!std::isfinite(scale)) core::fail_silent();
    return core::u52(next_u64()) * scale + lo;
}

std::uint64_t SyntheticRng::uniform_below(std::uint64_t k) {
    if (k == 0) core::fail("cannot sample empty range");
    // The high half of word * k is the candidate result and the low half is its fraction. A second
    // draw is needed only when the fraction lies within k of overflowing, because only then can it
    // carry. Example: k = 3 and word 0x55555555 give hi 0 and lo 0xFFFFFFFF, so the second draw
    // decides 0 or 1.
    if (k < (std::uint64_t{1} << 32)) {
        const std::uint64_t product = std::uint64_t{next_u32()} * k;
        std::uint64_t hi = product >> 32;
        const std::uint64_t lo = product & 0xFFFFFFFFull;
        if (lo > (std::uint64_t{1} << 32) - k) {
            const std::uint64_t extra = (std::uint64_t{next_u32()} * k) >> 32;
            if (lo + extra > 0xFFFFFFFFull) hi += 1;
        }
        return hi;
    }
    using u128 = unsigned __int128;
    const u128 product = static_cast<u128>(next_u64()) * k;
    std::uint64_t hi = static_cast<std::uint64_t>(product >> 64);
    const std::uint64_t lo = static_cast<std::uint64_t>(product);
    // 0 - k wraps to 2^64 - k, the 64-bit counterpart of the 32-bit threshold.
    if (lo > std::uint64_t{0} - k) {
        const auto extra = static_cast<std::uint64_t>((static_cast<u128>(next_u64()) * k) >> 64);
        // A sum smaller than lo means the addition wrapped, which is the carry into hi.
        if (lo + extra < lo) hi += 1;
    }
    return hi;
}

double SyntheticRng::box_muller_normal() {
    constexpr double kTwoPi = 6.283185307179586;
    const double u1 = unit_uniform();
    const double u2 = unit_uniform();
    // Only the cosine value is returned and nothing is cached, so every call takes two fresh
    // uniforms.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

// Multiplies m, m + 1, ... while the product stays within 32 bits. Both factors are at most 2^32,
// so the 64-bit test cannot overflow. Example: m = 2 gives 2 * 3 * ... * 12 = 479001600 and q =
// 11. When m (m + 1) is too large, q is 1.
std::pair<std::uint32_t, unsigned> SyntheticRng::chunk_bound(std::uint32_t m) {
    std::uint64_t product = m;
    std::uint64_t factor = std::uint64_t{m} + 1;
    while (product * factor <= 0xFFFFFFFFull) {
        product *= factor;
        ++factor;
    }
    return {static_cast<std::uint32_t>(product), static_cast<unsigned>(factor - m)};
}

}  // namespace quorvex::synthetic
