/*
 * Checks the synthetic generator against the core ChaCha code it draws from. The block function is
 * compared with fixed output words. Then each SyntheticRng draw is tested for how many stream
 * words it consumes, the formula that turns them into a value, and the spread of many values. Twin
 * generators built from the same seed act as oracle: one makes the draw under test, the other
 * reads the same words by hand, and their next words must agree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "core/fault.h"
#include "core/random.h"
#include "synthetic/synthetic_rng.h"

using quorvex::core::Fault;
using quorvex::synthetic::SyntheticRng;

namespace {

// Runs f and returns the text of the fault it raises ("<none>" if none).
template <class F>
std::string fault_text(F&& f) {
    // Only Fault is caught, so any other exception escapes and fails the test. A Fault without
    // text is told apart from no fault at all.
    try {
        f();
    } catch (const Fault& e) {
        return e.has_text() ? e.text() : "<no text>";
    }
    return "<none>";
}

}  // namespace

TEST(SyntheticRng, ChaChaBlockMatchesPublishedVectors) {
    // With 20 rounds the block function is ChaCha20; zero key and nonce,
    // block counters 0 and 1.
    std::array<std::uint32_t, 16> out{};
    quorvex::core::chacha_block({}, 0, 0, out.data(), 10);
    EXPECT_EQ(out[0], 0xade0b876u);
    EXPECT_EQ(out[1], 0x903df1a0u);
    EXPECT_EQ(out[15], 0x8665eeb2u);
    quorvex::core::chacha_block({}, 1, 0, out.data(), 10);
    EXPECT_EQ(out[0], 0xbee7079fu);
    EXPECT_EQ(out[1], 0x7a385155u);
    // Key 00 01 .. 1f, counter word 1, nonce words 09000000 4a000000 0.
    std::array<std::uint32_t, 8> key{};
    // Each key word packs four consecutive bytes, lowest byte first, so word 0 is 0x03020100 and
    // word 7 is 0x1f1e1d1c.
    for (std::uint32_t i = 0; i < 8; ++i) key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
    // The high half of the 64-bit counter argument carries 0x09000000 and the next argument
    // carries 0x4a000000, giving the three nonce words listed above after counter 1.
    quorvex::core::chacha_block(key, 1 | (std::uint64_t{0x09000000} << 32), 0x4a000000, out.data(), 10);
    const std::array<std::uint32_t, 16> expected = {
        0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
        0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9, 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
    EXPECT_EQ(out, expected);
}

TEST(SyntheticRng, StreamIsTheSeededChaCha12AndStraddlesBuffers) {
    auto rng = SyntheticRng::from_seed(2024);
    quorvex::core::ChaCha12 words(2024);
    for (int i = 0; i < 63; ++i) ASSERT_EQ(rng.next_u32(), words.next_u32());
    // The 64th word ends the first buffer; the high half comes from the next.
    const std::uint64_t lo = words.next_u32();
    const std::uint64_t hi = words.next_u32();
    EXPECT_EQ(rng.next_u64(), lo | (hi << 32));
    auto a = SyntheticRng::from_seed(5), b = SyntheticRng::from_seed(5), c = SyntheticRng::from_seed(6);
    bool differs = false;
    for (int i = 0; i < 200; ++i) {
        const auto x = a.next_u64();
        ASSERT_EQ(x, b.next_u64());
        differs |= x != c.next_u64();
    }
    EXPECT_TRUE(differs);
}

TEST(SyntheticRng, DrawsConsumeTheirWords) {
    // Each draw followed by a word must line up with a twin that skipped the
    // draw's words.
    struct Case {
        const char* name;
        int words;
        std::function<void(SyntheticRng&)> draw;
    };
    // Counts are in 32-bit words, and a 64-bit draw takes two. So unit_uniform and uniform_range
    // use one u64 each and box_muller_normal uses two. A bound of 1 still takes a word, while a
    // one-element shuffle takes none.
    const std::vector<Case> cases = {
        {"uniform_below(1)", 1, [](SyntheticRng& r) { EXPECT_EQ(r.uniform_below(1), 0u); }},
        {"unit_uniform", 2, [](SyntheticRng& r) { r.unit_uniform(); }},
        {"uniform_range", 2, [](SyntheticRng& r) { r.uniform_range(-1.0, 1.0); }},
        {"box_muller_normal", 4, [](SyntheticRng& r) { r.box_muller_normal(); }},
        {"shuffle of one", 0, [](SyntheticRng& r) {
             std::vector<int> v{1};
             r.shuffle(v);
         }},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            auto rng = SyntheticRng::from_seed(seed);
            auto twin = SyntheticRng::from_seed(seed);
            c.draw(rng);
            for (int i = 0; i < c.words; ++i) twin.next_u32();
            ASSERT_EQ(rng.next_u32(), twin.next_u32()) << c.name;
        }
    }
}

TEST(SyntheticRng, UniformValuesFollowTheirFormulas) {
    auto rng = SyntheticRng::from_seed(11);
    auto twin = SyntheticRng::from_seed(11);
    for (int i = 0; i < 100; ++i) {
        const double u = rng.unit_uniform();
        // unit_uniform keeps the top 53 bits of one u64 and scales by 2^-53, giving a multiple of
        // 2^-53 in [0, 1).
        EXPECT_EQ(u, static_cast<double>(twin.next_u64() >> 11) * std::ldexp(1.0, -53));
        const double v = rng.uniform_range(0.5, 2.5);
        // uniform_range keeps only the top 52 bits, then maps v01 to a + v01 * (b - a). With a =
        // 0.5 and b = 2.5, a v01 of 0.25 gives 1.0, and v01 < 1 keeps v below 2.5.
        const double v01 = static_cast<double>(twin.next_u64() >> 12) * std::ldexp(1.0, -52);
        EXPECT_EQ(v, v01 * 2.0 + 0.5);
        ASSERT_GE(v, 0.5);
        ASSERT_LT(v, 2.5);
    }
}

TEST(SyntheticRng, EmptyOrUnboundedRangesAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For a = 0 the range is [-0, 0), and for a = -1 it is reversed as (1, -1). With NaN every
    // comparison fails. All three raise the same empty-range fault.
    for (double a : {0.0, -1.0, nan}) {
        auto rng = SyntheticRng::from_seed(1);
        EXPECT_EQ(fault_text([&] { rng.uniform_range(-a, a); }), "cannot sample empty range") << a;
    }
    auto rng = SyntheticRng::from_seed(1);
    const double big = std::numeric_limits<double>::max();
    // The width from -max to max overflows a double to infinity. Here the expected fault carries
    // no text, unlike the empty-range one.
    EXPECT_EQ(fault_text([&] { rng.uniform_range(-big, big); }), "<no text>");
    EXPECT_EQ(fault_text([&] { rng.uniform_below(0); }), "cannot sample empty range");
}

TEST(SyntheticRng, UniformBelowIsUniformAndInRange) {
    auto rng = SyntheticRng::from_seed(3);
    std::vector<int> counts(7, 0);
    const int n = 70000;
    for (int i = 0; i < n; ++i) counts[rng.uniform_below(7)]++;
    for (int c : counts) EXPECT_NEAR(c, n / 7, 400);
    // Wide bounds use 64-bit draws: two or four words.
    const std::uint64_t wide = (std::uint64_t{1} << 40) + 12345;
    // One u64 is always skipped. If a's next value does not match after that, the draw must have
    // taken exactly one more u64, which the twin then skips.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        auto a = SyntheticRng::from_seed(seed);
        auto twin = SyntheticRng::from_seed(seed);
        EXPECT_LT(a.uniform_below(wide), wide);
        twin.next_u64();
        const auto next = a.next_u64();
        const auto skip2 = twin.next_u64();
        if (next != skip2) EXPECT_EQ(next, twin.next_u64());
    }
    // Values near 2^64 are reachable.
    std::uint64_t top = 0;
    auto r = SyntheticRng::from_seed(9);
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 3;
    for (int i = 0; i < 64; ++i) top = std::max(top, r.uniform_below(huge));
    EXPECT_GT(top, huge / 2);
}

TEST(SyntheticRng, ShuffleDecodesOneChunkPerRunOfPositions) {
    // For twelve elements the first position is fixed and the other eleven
    // positions share one draw below 2 * 3 * ... * 12, decoded digit by digit.
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
        auto rng = SyntheticRng::from_seed(seed);
        auto twin = SyntheticRng::from_seed(seed);
        std::vector<int> v(12);
        std::iota(v.begin(), v.end(), 0);
        rng.shuffle(v);

        std::vector<int> expected(12);
        std::iota(expected.begin(), expected.end(), 0);
        // 479001600 is 12!, the product 2 * 3 * ... * 12, so one draw below it covers every order
        // of twelve elements.
        std::uint64_t chunk = twin.uniform_below(479001600);
        for (std::uint64_t i = 1; i < 12; ++i) {
            // Position i takes the digit chunk % (i + 1), which lies in [0, i]. By the last
            // position the remaining chunk is already below 12 and is used whole. For chunk = 5,
            // positions 1 and 2 take 5 % 2 = 1 and then 2 % 3 = 2, leaving 0 for the rest.
            const std::uint64_t index = i == 11 ? chunk : chunk % (i + 1);
            chunk /= (i + 1);
            std::swap(expected[i], expected[index]);
        }
        EXPECT_EQ(v, expected);
        EXPECT_EQ(rng.next_u32(), twin.next_u32());
    }
}

TEST(SyntheticRng, ShuffleIsAUniformPermutation) {
    auto rng = SyntheticRng::from_seed(17);
    std::map<std::vector<int>, int> seen;
    const int n = 24000;
    for (int i = 0; i < n; ++i) {
        std::vector<int> v{0, 1, 2, 3};
        rng.shuffle(v);
        seen[v]++;
    }
    ASSERT_EQ(seen.size(), 24u);
    for (const auto& [perm, count] : seen) EXPECT_NEAR(count, n / 24, 150);
    // Long lists stay permutations across many chunks.
    std::vector<int> big(5000);
    std::iota(big.begin(), big.end(), 0);
    rng.shuffle(big);
    std::vector<int> sorted = big;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(sorted[i], i);
    EXPECT_NE(big[0], 0);
}

TEST(SyntheticRng, BoxMullerIsStandardNormal) {
    auto rng = SyntheticRng::from_seed(23);
    const int n = 40000;
    double sum = 0, sum2 = 0;
    int within1 = 0;
    for (int i = 0; i < n; ++i) {
        const double z = rng.box_muller_normal();
        sum += z;
        sum2 += z * z;
        within1 += std::abs(z) < 1.0;
    }
    // For a standard normal the mean is 0 and the mean of z squared is 1. About 68.27 percent of
    // values fall within one unit of zero.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(sum2 / n, 1.0, 0.03);
    EXPECT_NEAR(static_cast<double>(within1) / n, 0.6827, 0.01);
}
