/*
 * Tests how a requested SIMD level is resolved against the detected one, that the process-wide
 * level is decided once and never exceeds what the CPU supports, and how floating values saturate
 * into unsigned integers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/saturate.h"
#include "distance/simd_level.h"

using namespace quorvex::distance;

// Each case gives the detected level, the requested text (null means unset), the expected level
// and the expected message. Text is trimmed and case-folded. A level above the detected one, or an
// unknown name, keeps the detected level and explains why.
TEST(DistanceSimdLevel, OverrideCanOnlyLowerTheLevel) {
    struct Case {
        SimdLevel detected;
        const char* value;
        SimdLevel expected;
        const char* message;
    };
    const Case cases[] = {
        {SimdLevel::Avx2, nullptr, SimdLevel::Avx2, ""},
        {SimdLevel::Avx2, "", SimdLevel::Avx2, ""},
        {SimdLevel::Avx2, "   ", SimdLevel::Avx2, ""},
        {SimdLevel::Avx2, "\tAVX2\n", SimdLevel::Avx2, ""},
        {SimdLevel::Avx512, "scalar", SimdLevel::Scalar, ""},
        {SimdLevel::Sse, "Scalar", SimdLevel::Scalar, ""},
        {SimdLevel::Avx512, " Sse ", SimdLevel::Sse, ""},
        {SimdLevel::Avx2, "avx512", SimdLevel::Avx2, "PINDREL_SIMD: this CPU cannot run Avx512, using Avx2"},
        {SimdLevel::Sse, "avx512", SimdLevel::Sse, "PINDREL_SIMD: this CPU cannot run Avx512, using Sse"},
        {SimdLevel::Avx512, " AVX-512 ", SimdLevel::Avx512, "PINDREL_SIMD: unknown level avx-512, using Avx512"},
        {SimdLevel::Avx2, "AVX-2", SimdLevel::Avx2, "PINDREL_SIMD: unknown level avx-2, using Avx2"},
        // no-break space is white space; an invalid byte sequence is ignored
        {SimdLevel::Avx2, "\xC2\xA0sse\xC2\xA0", SimdLevel::Sse, ""},
        {SimdLevel::Avx2, "\xFF\xFEsse", SimdLevel::Avx2, ""},
    };
    for (const auto& c : cases) {
        // Starts non-empty so cases expecting "" prove the message is cleared.
        std::string message = "stale";
        EXPECT_EQ(resolve_simd_level_value(c.detected, c.value, message), c.expected) << (c.value ? c.value : "unset");
        EXPECT_EQ(message, c.message) << (c.value ? c.value : "unset");
    }
    EXPECT_STREQ(simd_level_name(SimdLevel::Avx512), "Avx512");
}

TEST(DistanceSimdLevel, DecidedOnceForAllThreads) {
    std::vector<SimdLevel> seen(8);
    std::vector<std::thread> threads;
    // Eight threads call simd_level() at the same time; all must see one value, never above
    // detect_simd_level().
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = simd_level(); });
    for (auto& th : threads) th.join();
    for (auto l : seen) EXPECT_EQ(l, seen[0]);
    EXPECT_LE(seen[0], detect_simd_level());
}

// NaN and negatives give 0, fractions truncate toward zero (99.9 to 99), and values past the
// range, infinity included, clamp to the maximum; 2^32 is one past the uint32 maximum and clamps,
// while 4294967295 converts exactly.
TEST(DistanceSaturate, FloatToUnsignedSaturates) {
    using quorvex::core::saturate_cast;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(saturate_cast<std::uint64_t>(nan), 0u);
    EXPECT_EQ(saturate_cast<std::uint64_t>(-3.5), 0u);
    EXPECT_EQ(saturate_cast<std::uint64_t>(99.9f), 99u);
    EXPECT_EQ(saturate_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturate_cast<std::uint64_t>(std::numeric_limits<float>::infinity()),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturate_cast<std::uint32_t>(4294967296.0), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(saturate_cast<std::uint32_t>(4294967295.0), 4294967295u);
}
