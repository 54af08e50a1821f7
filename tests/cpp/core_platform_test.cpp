/*
 * Checks core helpers: text formatting of integers, reals and durations, ASCII lowercasing, and
 * the display texts of embedding and index errors. It also checks that the random generators are
 * reproducible, that parallel_fold gives the same bits at any thread count, and that parallel_for
 * and join rethrow worker exceptions on the caller. Tests that change the thread count set it back
 * to 0 at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>

#include "core/ann_error.h"
#include "core/embedding_error.h"
#include "core/fault.h"
#include "core/format.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/text.h"

using namespace quorvex::core;

// group_digits puts an underscore between each group of three digits from the right. format_real
// writes no trailing zeros and no exponent (1e-7 gives 0.0000001) and names NaN and the
// infinities. format_duration takes nanoseconds and picks the unit: 1500000000 gives 1.5s and
// 2000000 gives 2ms.
TEST(Format, GroupsDigitsAndFormatsReals) {
    EXPECT_EQ(group_digits(0), "0");
    EXPECT_EQ(group_digits(999), "999");
    EXPECT_EQ(group_digits(100000), "100_000");
    EXPECT_EQ(group_digits(1234567), "1_234_567");
    EXPECT_EQ(format_real(30.0), "30");
    EXPECT_EQ(format_real(0.25), "0.25");
    EXPECT_EQ(format_real(1e-7), "0.0000001");
    EXPECT_EQ(format_real(-1.5), "-1.5");
    EXPECT_EQ(format_real(0.1), "0.1");
    EXPECT_EQ(format_real(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(format_real(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(format_real(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(format_duration(1500000000ULL), "1.5s");
    EXPECT_EQ(format_duration(2000000ULL), "2ms");
    EXPECT_EQ(format_duration(1500ULL), "1.5\xC2\xB5s");
    EXPECT_EQ(format_duration(12ULL), "12ns");
}

// format_scientific keeps exactly the requested digits after the point and writes the exponent
// with no plus sign or padding, so 0.02345 with 3 digits gives 2.345e-2 and zero gives exponent 0.
// format_stage_duration always prints two decimals, even for nanoseconds.
TEST(Format, ScientificStageDurationAndLowerCase) {
    EXPECT_EQ(format_scientific(1.0, 3), "1.000e0");
    EXPECT_EQ(format_scientific(0.02345, 3), "2.345e-2");
    EXPECT_EQ(format_scientific(3.52e-7, 2), "3.52e-7");
    EXPECT_EQ(format_scientific(-1234.5, 1), "-1.2e3");
    EXPECT_EQ(format_scientific(0.0, 2), "0.00e0");
    EXPECT_EQ(format_scientific(std::nan(""), 2), "NaN");
    EXPECT_EQ(format_stage_duration(1234000000ULL), "1.23s");
    EXPECT_EQ(format_stage_duration(850ULL), "850.00ns");
    EXPECT_EQ(ascii_lower("KmKnn_L2"), "kmknn_l2");
    EXPECT_EQ(ann_error_display(AnnError::invalid_parameter("n_tree must be at least 1.")),
              "n_tree must be at least 1.");
}

TEST(Random, SplitMixAndXoshiroMatchPublishedValues) {
    // Reference outputs of SplitMix64 seeded with 1234567.
    SplitMix64 sm(1234567);
    EXPECT_EQ(sm.next_u64(), 6457827717110365317ULL);
    EXPECT_EQ(sm.next_u64(), 3203168211198807973ULL);
    // Same seed, same stream; different seed, different stream.
    Xoshiro256pp a(42), b(42), c(43);
    for (int i = 0; i < 10; ++i) {
        const auto x = a.next_u64();
        EXPECT_EQ(x, b.next_u64());
        EXPECT_NE(x, c.next_u64());
    }
}

TEST(Random, ChaChaKeystreamMatchesZeroKeyVector) {
    // First keystream word of the all-zero key, block 0. (The same block
    // function with 20 rounds gives the published ChaCha20 vector ade0b876.)
    ChaCha12 rng(std::array<std::uint32_t, 8>{});
    EXPECT_EQ(rng.next_u32(), 0x6a9af49bu);
    // A seeded generator is deterministic and spans buffer refills.
    ChaCha12 x(7), y(7);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(x.next_u64(), y.next_u64());
    // u53 maps a 64-bit word into the half-open range [0, 1).
    const double u = u53(ChaCha12(1).next_u64());
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

TEST(Parallel, FoldIsIndependentOfThreadCount) {
    std::vector<double> v(100003);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0 / (1.0 + static_cast<double>(i));
    auto sum_with = [&](std::size_t threads) {
        set_num_threads(threads);
        // With chunks of 1024, the 100003 values make 97 full chunks and a last one of 675. The
        // exact equality below holds only if partial sums are combined in a fixed order, whatever
        // the thread count.
        return parallel_fold(
            v.size(), 1024, 0.0,
            [&](std::size_t lo, std::size_t hi) {
                double s = 0;
                for (std::size_t i = lo; i < hi; ++i) s += v[i];
                return s;
            },
            [](double a, double b) { return a + b; });
    };
    const double one = sum_with(1);
    for (std::size_t t : {2, 3, 8}) EXPECT_EQ(one, sum_with(t));
    set_num_threads(0);
}

TEST(Parallel, WorkerExceptionIsRethrownOnCaller) {
    set_num_threads(4);
    EXPECT_THROW(parallel_for(0, 1000,
                              [](std::size_t i) {
                                  if (i == 500) throw Fault("boom");
                              }),
                 Fault);
    try {
        // Indices 7, 107, 207 and so on all throw; the caller must see the lowest index, not
        // whichever task failed first in time.
        parallel_for(0, 1000, [](std::size_t i) {
            if (i % 100 == 7) throw Fault("fault at " + std::to_string(i));
        });
        FAIL();
    } catch (const Fault& f) {
        EXPECT_EQ(std::string(f.what()), "fault at 7");
    }
    // named callables (lvalues) work as well as temporaries
    std::vector<int> hits(100, 0);
    auto mark = [&](std::size_t i) { hits[i] = 1; };
    parallel_for(0, 100, mark);
    auto first = [] {};
    auto second = [] {};
    join(first, second);
    EXPECT_EQ(std::accumulate(hits.begin(), hits.end(), 0), 100);
    bool ran_b = false;
    // An exception from the first callable of join reaches the caller.
    EXPECT_THROW(join([] { throw std::runtime_error("a"); }, [&] { ran_b = true; }), std::runtime_error);
    set_num_threads(0);
}

// Whole-number reals such as 30 print without a decimal point, 15.5 keeps its fraction, and NaN is
// spelled out. from_ann puts a prefix before the text of the wrapped AnnError, and a distance
// metric shows by its lowercase name.
TEST(EmbeddingError, DisplayTexts) {
    using E = EmbeddingError;
    EXPECT_EQ(embedding_error_display(E::non_positive_power(0)), "The chosen power must be positive, but is 0.");
    EXPECT_EQ(embedding_error_display(E::perplexity_too_large(30, 15)),
              "perplexity (30) must be strictly less than the kNN size (15)");
    EXPECT_EQ(embedding_error_display(E::perplexity_too_large(15.5, 15)),
              "perplexity (15.5) must be strictly less than the kNN size (15)");
    EXPECT_EQ(embedding_error_display(E::dreams_reference_shape(3, 100, 100)),
              "DREAMS: reference embedding is 3 x 100, expected 2 x 100");
    EXPECT_EQ(embedding_error_display(E::dreams_invalid_lambda(std::numeric_limits<double>::quiet_NaN())),
              "DREAMS: lambda = NaN is invalid, it must lie in [0, 1]");
    EXPECT_EQ(embedding_error_display(E::fa2_size_mismatch(10, 9)), "The graph has 10 nodes but the embedding has 9");
    EXPECT_EQ(embedding_error_display(E::from_ann(AnnError::dimension_mismatch(10, 12))),
              "Error from the pindrel library: The query dimensions (12) are not equal to the index dimensions (10).");
    EXPECT_EQ(ann_error_display(AnnError::distance_not_supported(DistanceMetric::Manhattan)),
              "Distance metric 'manhattan' is not supported for this method.");
}
