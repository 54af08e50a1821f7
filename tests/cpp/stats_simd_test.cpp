// The statistics kernels: every vector form against the plain loop. Data are
// small integers (or quarters), so every summation order gives the exact
// result and any lost, repeated or misplaced element shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/fault.h"
#include "stats/simd.h"

using namespace quorvex;
using stats::StatsSimdLevel;

namespace {

// Every level this processor can run, the plain loop first.
std::vector<StatsSimdLevel> runnable_levels() {
    std::vector<StatsSimdLevel> out;
    for (int l = 0; l <= static_cast<int>(stats::stats_simd_level()); ++l) out.push_back(static_cast<StatsSimdLevel>(l));
    return out;
}

// Under one vector, one block, block + vector and block + vector + 1 of
// every form (vectors of 2 to 16 lanes, blocks of 16 to 64 elements).
const std::vector<std::size_t> kLengths = {0,  1,  3,  4,  5,  7,  8,  9,  15, 16, 17, 20, 21, 31,  32,
                                           33, 36, 37, 40, 41, 48, 49, 63, 64, 65, 72, 73, 80, 81, 127,
                                           128, 129, 200};

template <class T>
std::vector<T> small_integers(std::size_t n, std::mt19937_64& rng, int lo, int hi) {
    std::uniform_int_distribution<int> dist(lo, hi);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(dist(rng));
    return v;
}

}  // namespace

TEST(StatsSimd, LevelRuleAndProbe) {
    EXPECT_EQ(stats::stats_simd_level_for(true, false, false, false), StatsSimdLevel::Avx512);  // no FMA needed
    EXPECT_EQ(stats::stats_simd_level_for(false, true, true, true), StatsSimdLevel::Avx2);
    EXPECT_EQ(stats::stats_simd_level_for(false, true, false, true), StatsSimdLevel::Sse);
    EXPECT_EQ(stats::stats_simd_level_for(false, false, true, false), StatsSimdLevel::Scalar);
    EXPECT_EQ(stats::stats_simd_level(), stats::detect_stats_simd_level());
}

TEST(StatsSimd, EveryFormEqualsThePlainLoop) {
    std::mt19937_64 rng(7);
    for (std::size_t n : kLengths) {
        const auto af = small_integers<float>(n, rng, -8, 8), bf = small_integers<float>(n + 3, rng, -8, 8);
        const auto ad = small_integers<double>(n, rng, -8, 8), bd = small_integers<double>(n, rng, -8, 8);
        const auto S = StatsSimdLevel::Scalar;
        for (StatsSimdLevel level : runnable_levels()) {
            SCOPED_TRACE(testing::Message() << "n " << n << " level " << static_cast<int>(level));
            EXPECT_EQ(stats::simd_dot(af, bf, level), stats::simd_dot(af, bf, S));
            EXPECT_EQ(stats::simd_dot(ad, bd, level), stats::simd_dot(ad, bd, S));
            EXPECT_EQ(stats::simd_sum(af, level), stats::simd_sum(af, S));
            EXPECT_EQ(stats::simd_sum(ad, level), stats::simd_sum(ad, S));
            EXPECT_EQ(stats::simd_sum_squares(af, level), stats::simd_sum_squares(af, S));
            EXPECT_EQ(stats::simd_sum_squared_deviation(af, 1.5f, level),
                      stats::simd_sum_squared_deviation(af, 1.5f, S));
            EXPECT_EQ(stats::simd_sum_squared_deviation(ad, -2.25, level),
                      stats::simd_sum_squared_deviation(ad, -2.25, S));
            EXPECT_EQ(stats::simd_sum_f32_as_f64(af, level), stats::simd_sum_f32_as_f64(af, S));
            EXPECT_EQ(stats::simd_squared_deviation_f32_as_f64(af, 0.75, level),
                      stats::simd_squared_deviation_f32_as_f64(af, 0.75, S));
            auto yf = bf, yf0 = bf;
            yf.resize(n);
            yf0.resize(n);
            stats::simd_axpy(yf, af, 3.0f, level);
            stats::simd_axpy(yf0, af, 3.0f, S);
            EXPECT_EQ(yf, yf0);
            auto yd = bd, yd0 = bd;
            stats::simd_axpy(yd, ad, -0.5, level);
            stats::simd_axpy(yd0, ad, -0.5, S);
            EXPECT_EQ(yd, yd0);
            // many ties of the smallest difference, and NaN differences
            auto a = small_integers<float>(n, rng, 0, 3), b = small_integers<float>(n, rng, 0, 3);
            for (std::size_t i = 0; i < n; i += 7) a[i] = std::numeric_limits<float>::quiet_NaN();
            const auto got = stats::simd_argmin_difference(a, b, level);
            const auto want = stats::simd_argmin_difference(a, b, S);
            EXPECT_EQ(got.first, want.first);
            EXPECT_EQ(got.second, want.second);
        }
    }
    // the plain loop itself on a known case
    const std::vector<float> x = {1, 2, 3}, y = {0, 2, 3};
    for (StatsSimdLevel level : runnable_levels()) {
        const auto r = stats::simd_argmin_difference(x, y, level);
        EXPECT_EQ(r.first, 1u);
        EXPECT_EQ(r.second, 0.0f);
        const auto e = stats::simd_argmin_difference({}, {}, level);
        EXPECT_EQ(e.first, 0u);
        EXPECT_EQ(e.second, std::numeric_limits<float>::infinity());
    }
    EXPECT_EQ(stats::simd_dot(std::vector<float>{1, 2, 3, 4, 5}, std::vector<float>{1, 1, 1, 1, 2}), 20.0f);
    EXPECT_EQ(stats::simd_sum_f32_as_f64(std::vector<float>(100, 0.1f)), 100 * static_cast<double>(0.1f));
}

TEST(StatsSimd, AxpyTouchesNothingPastTheEnd) {
    // 13 f32: 8 (AVX2) or 0 (AVX-512) by vector, the rest masked
    for (StatsSimdLevel level : runnable_levels()) {
        std::vector<float> y(32, std::numeric_limits<float>::quiet_NaN()), x(32, 1.0f);
        for (std::size_t i = 0; i < 13; ++i) y[i] = static_cast<float>(i);
        switch (level) {
            case StatsSimdLevel::Avx512: stats::simd_forms::axpy_avx512(y.data(), x.data(), 2.0f, 13); break;
            case StatsSimdLevel::Avx2: stats::simd_forms::axpy_avx2(y.data(), x.data(), 2.0f, 13); break;
            default: stats::simd_forms::axpy_scalar(y.data(), x.data(), 2.0f, 13); break;
        }
        for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(y[i], static_cast<float>(i) + 2.0f);
        for (std::size_t i = 13; i < 32; ++i) EXPECT_TRUE(std::isnan(y[i])) << i;
        // exact-size vectors: AddressSanitizer sees any access past them
        std::vector<float> ys(13, 1.0f), xs(13, 2.0f);
        stats::simd_axpy(ys, xs, 0.5f, level);
        EXPECT_EQ(ys, std::vector<float>(13, 2.0f));
        std::vector<double> yd(7, 1.0), xd(7, 2.0);
        stats::simd_axpy(yd, xd, 0.5, level);
        EXPECT_EQ(yd, std::vector<double>(7, 2.0));
    }
}

TEST(StatsSimd, ArgminPositionsStayExactBeyondTwoToThe24) {
    const std::size_t block = stats::simd_forms::kArgminBlock;
    const std::size_t n = block + 100;
    std::vector<float> a(n, 1.0f), b(n, 0.0f);
    // an odd position above 2^24 has no exact 32-bit float
    a[block + 37] = -4.0f;
    // an equal value later does not win; a smaller one in the first block
    // does not exist
    a[block + 61] = -4.0f;
    a[block - 1] = -3.0f;
    for (StatsSimdLevel level : runnable_levels()) {
        const auto r = stats::simd_argmin_difference(a, b, level);
        EXPECT_EQ(r.first, block + 37) << static_cast<int>(level);
        EXPECT_EQ(r.second, -4.0f);
    }
    // the first of equal values wins across the block boundary
    a[block - 1] = -4.0f;
    EXPECT_EQ(stats::simd_argmin_difference(a, b).first, block - 1);
}

TEST(StatsSimd, ShorterSecondSliceIsAFault) {
    const std::vector<float> a(10, 1.0f), b(9, 1.0f);
    std::vector<float> y(10, 0.0f);
    for (StatsSimdLevel level : runnable_levels()) {
        EXPECT_THROW(stats::simd_argmin_difference(a, b, level), core::Fault);
        EXPECT_THROW(stats::simd_dot(a, b, level), core::Fault);
        EXPECT_THROW(stats::simd_axpy(y, b, 1.0f, level), core::Fault);
    }
    // a longer second slice is fine: the work is the first slice's length
    EXPECT_EQ(stats::simd_dot(b, a), 9.0f);
}
