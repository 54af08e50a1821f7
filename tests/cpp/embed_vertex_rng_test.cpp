/*
 * Checks the per-vertex generator factory, bounded index draws, the edge sampling schedule,
 * learning-rate decay, clipping, the power helper and the epoch progress printer against exact
 * numbers. Each helper is called directly and its result is compared with values worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "embed/vertex_rng.h"

using namespace quorvex::embed;

TEST(EmbedVertexRng, GeneratorsAndDraws) {
    // The expected seeds fit generators for indices 3 up to 6, each seeded with base plus index:
    // 42 + 3 = 45 for the first, and (2^64 - 1) + 0 + 1 wrapping to 0 for wrap[1].
    auto rngs = vertex_rngs_new(42, 3, 6);
    ASSERT_EQ(rngs.size(), 3u);
    quorvex::core::Xoshiro256pp expect(45);
    EXPECT_EQ(rngs[0].next_u64(), expect.next_u64());
    // Wrapping seed arithmetic.
    auto wrap = vertex_rngs_new(~std::uint64_t(0), 0, 2);
    quorvex::core::Xoshiro256pp zero(0);
    EXPECT_EQ(wrap[1].next_u64(), zero.next_u64());

    // Draws stay in range and cover it roughly uniformly.
    quorvex::core::Xoshiro256pp rng(7);
    std::vector<int> hist(10, 0);
    // There are 100000 draws into 10 buckets, so about 10000 each; the tolerance of 500 is 5%.
    for (int i = 0; i < 100000; ++i) {
        const std::size_t v = uniform_index(rng, 10);
        ASSERT_LT(v, 10u);
        ++hist[v];
    }
    for (int h : hist) EXPECT_NEAR(h, 10000, 500);
    // With a bound of 1 the only possible index is 0.
    EXPECT_EQ(uniform_index(rng, 1), 0u);
    // A bound above 2^32 checks that draws are not limited to 32 bits.
    const std::size_t big = (std::size_t(1) << 40) + 3;
    for (int i = 0; i < 1000; ++i) EXPECT_LT(uniform_index(rng, big), big);
}

TEST(EmbedVertexRng, ScheduleCases) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each period is the largest weight divided by the edge's weight (1/1 = 1, 1/0.5 = 2). Zero,
    // negative and NaN weights get 1e8. The negative period is the period divided by 5, here 0.2.
    auto s = edge_schedule_new<double>({1.0, 0.5, 0.0, -1.0, nan}, 5);
    EXPECT_EQ(s.epochs_per_sample, (std::vector<double>{1.0, 2.0, 1e8, 1e8, 1e8}));
    EXPECT_EQ(s.epoch_of_next_sample, s.epochs_per_sample);
    EXPECT_DOUBLE_EQ(s.epochs_per_negative_sample[0], 0.2);
    // Nothing is due in epoch 1 (clock 0); the maximal edge first in epoch 2,
    // the half-weight edge in epoch 3.
    EXPECT_FALSE(s.due(0, 0.0));
    // An edge is due once the clock reaches its next-sample time: edge 0 at 1.0, edge 1 at 2.0.
    EXPECT_TRUE(s.due(0, 1.0));
    EXPECT_FALSE(s.due(1, 1.0));
    EXPECT_TRUE(s.due(1, 2.0));
    // First sample at clock 1: floor((1 - 0.2) / 0.2) = 4 negatives, next at 1.0;
    // at clock 2 it draws 5.
    for (auto* sched : {&s}) {
        EXPECT_EQ(sched->negative_samples(0, 1.0), 4u);
        sched->advance(0);
        // Four negatives at 0.2 each move the next negative time from 0.2 to 1.0.
        sched->advance_negative(0, 4);
        EXPECT_DOUBLE_EQ(sched->epoch_of_next_negative_sample[0], 1.0);
        EXPECT_EQ(sched->negative_samples(0, 2.0), 5u);
    }
    auto f = edge_schedule_new<float>({1.0f}, 5);
    // The float schedule must also give 4, even though 0.2f is not exact.
    EXPECT_EQ(f.negative_samples(0, 1.0f), 4u);
    // A rate of 0 never draws a negative sample.
    auto z = edge_schedule_new<double>({1.0}, 0);
    EXPECT_EQ(z.negative_samples(0, 100.0), 0u);

    // Entry i is 1 - i/4. The decayed rate for epoch 3 of 4 equals entry 2, so epochs count from
    // 1.
    auto lr = learning_rate_table(1.0, 4);
    EXPECT_EQ(lr, (std::vector<double>{1.0, 0.75, 0.5, 0.25}));
    EXPECT_EQ(decayed_learning_rate(1.0, 3, 4), 0.5);
}

TEST(EmbedVertexRng, ClipPowAndProgress) {
    // Values are clipped to [-4, 4], and NaN maps to the lower bound.
    EXPECT_EQ(clip4(std::numeric_limits<double>::quiet_NaN()), -4.0);
    EXPECT_EQ(clip4(5.0f), 4.0f);
    EXPECT_EQ(clip4(-7.0), -4.0);
    EXPECT_EQ(clip4(1.5), 1.5);
    // A double exponent 1e-12 away from 1 counts as one, but a float exponent 1e-6 away does not.
    EXPECT_TRUE(PowB<double>(1.0 + 1e-12).is_one);
    EXPECT_FALSE(PowB<float>(1.0f + 1e-6f).is_one);
    EXPECT_TRUE(PowB<float>(0.5f).is_half);
    // An exponent of 0.5 gives a square root (4 -> 2), and other exponents match std::pow.
    EXPECT_DOUBLE_EQ(PowB<double>(0.5)(4.0), 2.0);
    EXPECT_DOUBLE_EQ(PowB<double>(0.8)(4.0), std::pow(4.0, 0.8));

    testing::internal::CaptureStdout();
    // With 1 as the third argument, only epochs 50, 100 and the last are printed. With 3, the
    // second loop adds nothing to the captured text.
    for (std::size_t e = 1; e <= 120; ++e) report_epoch(e, 120, 1);
    for (std::size_t e = 1; e <= 120; ++e) report_epoch(e, 120, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Completed epoch 50/120\n Completed epoch 100/120\n Completed epoch 120/120\n");
}
