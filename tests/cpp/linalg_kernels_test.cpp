/*
 * Checks the element-wise maps, index ramps, random-draw helpers, folds and chunked kernels of the
 * linalg layer against values worked out by hand or by a serial loop written in the test. Inputs
 * are small and fixed and include NaN, zero, empty and out-of-range cases. Results are compared
 * with exact equality, so each kernel must reproduce its formula bit for bit, including the order
 * of its additions. Random helpers are checked against a second generator with the same seed,
 * stepped by hand, which also pins how many draws each helper consumes. Threaded kernels run under
 * with_threads, and their per-chunk results must add up to a serial count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/fault.h"
#include "core/random.h"
#include "linalg/chunk_kernels.h"
#include "linalg/elementwise.h"
#include "linalg/simd_norms.h"
#include "linalg_test_util.h"

using namespace quorvex;
using namespace quorvex::linalg;
using namespace quorvex::linalg::testing;

namespace {
// A shared quiet NaN, used to check what each map returns for NaN input.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(LinalgKernels, ValueMapTable) {
    // Each row pairs a scalar wrapper with one input and its exact expected output. Functions that
    // take arrays are wrapped to take a one-element vector and return element 0.
    struct Case {
        const char* name;
        std::function<double(double)> f;
        double x, expect;
    };
    // Worked rows: clamp_shifted(4.0, 1.5) gives 4.0 - 1.5 = 2.5, and an input below the shift
    // clamps to 0. inverse_sqrt_degree(4) gives 1/2. epochs_per_sample with a maximum weight of
    // 2.0 gives 2.0 / 1.0 = 2 for weight 1, 1 for the maximum, and 1e8 for a zero or NaN weight.
    const Case cases[] = {
        {"clamp_shifted above", [](double x) { return clamp_shifted(x, 1.5); }, 4.0, 2.5},
        {"clamp_shifted below", [](double x) { return clamp_shifted(x, 1.5); }, 1.0, 0.0},
        {"clamp_shifted NaN", [](double x) { return clamp_shifted(x, 1.5); }, kNaN, 0.0},
        {"inverse_sqrt_degree", inverse_sqrt_degree, 4.0, 0.5},
        {"inverse_sqrt_degree at 1e-8", inverse_sqrt_degree, 1e-8, 0.0},
        {"inverse_sqrt_degree NaN", inverse_sqrt_degree, kNaN, 0.0},
        {"inverse_sqrt_norm", [](double x) { return inverse_sqrt_norm(x); }, 0.25, 2.0},
        {"inverse_sqrt_norm zero", [](double x) { return inverse_sqrt_norm(x); }, 0.0, 1.0},
        {"inverse_sqrt_norm NaN", [](double x) { return inverse_sqrt_norm(x); }, kNaN, 1.0},
        {"cosine_scale", [](double x) { return cosine_scale(x); }, 4.0, 0.25},
        {"cosine_scale NaN", [](double x) { return cosine_scale(x); }, kNaN, 0.0},
        {"sqrt_positive", [](double x) { return sqrt_positive(x); }, 9.0, 3.0},
        {"sqrt_positive negative", [](double x) { return sqrt_positive(x); }, -4.0, 0.0},
        {"sqrt_positive NaN", [](double x) { return sqrt_positive(x); }, kNaN, 0.0},
        {"epochs_per_sample zero", [](double w) { return epochs_per_sample<double>({w}, 2.0)[0]; }, 0.0, 1e8},
        {"epochs_per_sample max", [](double w) { return epochs_per_sample<double>({w}, 2.0)[0]; }, 2.0, 1.0},
        {"epochs_per_sample half", [](double w) { return epochs_per_sample<double>({w}, 2.0)[0]; }, 1.0, 2.0},
        {"epochs_per_sample NaN", [](double w) { return epochs_per_sample<double>({w}, 2.0)[0]; }, kNaN, 1e8},
        {"epochs_per_sample_with", [](double w) { return epochs_per_sample_with<double>({w}, 2.0, 0.1, 3.0, 7.0)[0]; }, 1.0, 6.0},
        {"epochs_per_sample_with low", [](double w) { return epochs_per_sample_with<double>({w}, 2.0, 0.1, 3.0, 7.0)[0]; }, 0.1, 7.0},
        {"divide_by_count", [](double x) { return divide_by_count<double>({x}, 4)[0]; }, 3.0, 0.75},
    };
    // The row name is streamed into the failure message so a mismatch points at its case.
    for (const auto& c : cases) EXPECT_EQ(c.f(c.x), c.expect) << c.name;
    // The float instantiation must give the same 1e8 cap as the double one.
    EXPECT_EQ(epochs_per_sample<float>({0.0f}, 1.0f)[0], 100000000.0f);

    // Array forms: new, append (behind existing values), unzip, in place.
    std::vector<float> out{9.0f};
    // out already holds 9.0, so the squares 1 and 4 land after it.
    square_values<float>({1.0f, -2.0f}, out);
    EXPECT_EQ(out, (std::vector<float>{9.0f, 1.0f, 4.0f}));
    std::vector<double> shifted{1.0};
    // Each value has 1.0 subtracted: 0.5 clamps to 0, 3.0 gives 2.0 and NaN gives 0. The results
    // are appended after the existing 1.0.
    clamp_shifted_values<double>({0.5, 3.0, kNaN}, 1.0, shifted);
    EXPECT_EQ(shifted, (std::vector<double>{1.0, 0.0, 2.0, 0.0}));
    std::vector<double> scales, offsets{5.0};
    // An input of 2.0 gives a scale of 1/2 and an input of 0 gives a scale of 0. The offsets are
    // zeros appended after the 5.0 already in the vector.
    cosine_coefficients<double>({2.0, 0.0}, scales, offsets);
    EXPECT_EQ(scales, (std::vector<double>{0.5, 0.0}));
    EXPECT_EQ(offsets, (std::vector<double>{5.0, 0.0, 0.0}));
    EXPECT_EQ(sqrt_positive_values<double>({4.0, -1.0, kNaN}), (std::vector<double>{2.0, 0.0, 0.0}));
    EXPECT_EQ(divide_values<double>({3.0}, 2.0), (std::vector<double>{1.5}));
    EXPECT_EQ(scale_values<double>({3.0}, 2.0), (std::vector<double>{6.0}));
    EXPECT_TRUE(square_values<double>({}).empty());
}

TEST(LinalgKernels, IndexMapsAndAdamTerms) {
    // The range is half-open, [2, 5), so equal bounds give an empty vector.
    EXPECT_EQ(index_ramp<double>(2, 5), (std::vector<double>{2, 3, 4}));
    EXPECT_TRUE(index_ramp<double>(5, 5).empty());
    EXPECT_EQ(half_offset_ramp<double>(0, 1, 1.0), (std::vector<double>{0.5}));
    EXPECT_EQ(half_offset_ramp<double>(0, 3, 2.0), (std::vector<double>{0.5, 1.0, 1.5}));
    // The value starts at 2.0 and falls by 2.0 / 4 per step across the 4 steps.
    EXPECT_EQ(linear_decay_schedule<double>(0, 4, 4.0, 2.0), (std::vector<double>{2.0, 1.5, 1.0, 0.5}));
    EXPECT_EQ(offset_decay_schedule<double>(0, 2, 2.0, 4.0, 1.0), (std::vector<double>{2.0, 1.75}));
    // The arguments are a step range [0, 2), 0.5, 0.9 and 1e-8. At step 1 the first term is sqrt(1
    // - 0.9) / (1 - 0.5); at step 2 it is sqrt(1 - 0.81) / (1 - 0.25).
    const auto adam = adam_bias_terms<double>(0, 2, 0.5, 0.9, 1e-8);
    EXPECT_DOUBLE_EQ(adam[0].first, std::sqrt(1.0 - 0.9) / 0.5);
    EXPECT_DOUBLE_EQ(adam[0].second, 1e-8 * std::sqrt(1.0 - 0.9));
    EXPECT_DOUBLE_EQ(adam[1].first, std::sqrt(1.0 - 0.81) / 0.75);
    // With 1.0 in place of 0.5, the denominator 1 - 1.0 is zero, so the first term is infinite.
    EXPECT_TRUE(std::isinf(adam_bias_terms<double>(0, 1, 1.0, 0.9, 1e-8)[0].first));
}

TEST(LinalgKernels, RandomDrawsFollowTheirStreams) {
    // The generator advances exactly once per draw and the values follow
    // the stated formulas of U53 / U52.
    core::Xoshiro256pp a(11), ref(11);
    // Both helpers draw from the same generator a, 100 draws each over their index ranges, so ref
    // must be stepped 200 times to stay in line.
    const auto su = signed_unit_draws<double>(a, 0, 100);
    const auto qj = quarter_jitter_draws<float>(a, 10, 110);
    for (std::size_t i = 0; i < 100; ++i) {
        const double u = core::u53(ref.next_u64());
        // u + u - 1 maps u in [0, 1) to [-1, 1), which the two assertions below confirm.
        EXPECT_EQ(su[i], u + u - 1.0);
        ASSERT_GE(su[i], -1.0);
        ASSERT_LT(su[i], 1.0);
    }
    for (std::size_t i = 0; i < 100; ++i) {
        const double u = core::u52(ref.next_u64());
        // The double expression is rounded to float once, at the end.
        EXPECT_EQ(qj[i], static_cast<float>(u * 0.5 - 0.25));
    }
    // Equal next outputs prove the helpers consumed exactly as many draws as ref.
    EXPECT_EQ(a.next_u64(), ref.next_u64());
    core::ChaCha12 c(5), cref(5);
    // The ChaCha path builds its signed draws from U52 rather than U53.
    const auto sc = signed_unit_draws_chacha<double>(c, 0, 50);
    for (std::size_t i = 0; i < 50; ++i) {
        const double u = core::u52(cref.next_u64());
        EXPECT_EQ(sc[i], (u + u) - 1.0);
    }
    // The published Xoshiro256++ update, written out.
    std::array<std::uint64_t, 4> s{1, 2, 3, 4};
    // The generator is seeded with the raw state words, so its output can be computed from s
    // directly.
    core::Xoshiro256pp x(s);
    const auto rotl = [](std::uint64_t v, int k) { return (v << k) | (v >> (64 - k)); };
    for (int step = 0; step < 5; ++step) {
        // The output is taken from the state before it is updated.
        const std::uint64_t expect = rotl(s[0] + s[3], 23) + s[0];
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        EXPECT_EQ(x.next_u64(), expect);
    }
    // HNSW levels: U53 = 0 gives 15, never above 15, never negative.
    EXPECT_EQ(hnsw_level(0, 1.0 / std::log(16.0)), 15);
    // An all-ones draw must give level 0.
    EXPECT_EQ(hnsw_level(~0ULL, 1.0 / std::log(16.0)), 0);
    EXPECT_EQ(hnsw_level(1ULL << 11, 100.0), 15);
    core::Xoshiro256pp h(3);
    // 2000 draws with the same scale never exceed the cap of 15.
    for (auto l : hnsw_level_draws(h, 0, 2000, 1.0 / std::log(16.0))) ASSERT_LE(l, 15);
}

TEST(LinalgKernels, FoldsEqualTheirSerialFormulas) {
    const std::vector<double> x{0.5, 1.5, -2.0, 3.25};
    double ss = 1.0;
    for (double v : x) ss = ss + v * v;
    // The reference folds from 1.0 in the same order as the kernel, so the results agree exactly.
    EXPECT_EQ(sum_of_squares(1.0, x.data(), x.size()), ss);
    // With a length of 0 the initial value comes back unchanged.
    EXPECT_EQ(sum_of_squares(7.0, x.data(), 0), 7.0);
    double se = 0.0;
    for (double v : x) se = se + std::exp(-v * 0.3);
    EXPECT_EQ(sum_exp_scaled(0.0, x.data(), x.size(), 0.3), se);
    // Only the second member of each pair is summed: 1.0 + 0.5 + 0.25.
    EXPECT_EQ((sum_pair_weights<double, std::size_t>(1.0, {{3, 0.5}, {1, 0.25}})), 1.75);

    // Spectrum entropy: a value equal to s contributes -(1 + eps) ln(1 + eps).
    const double eps = std::numeric_limits<double>::epsilon();
    const double one = 2.0;
    EXPECT_EQ(spectrum_entropy(0.0, &one, 1, 2.0), -(1.0 + eps) * std::log(1.0 + eps));
    const float fone = 2.0f;
    const float feps = std::numeric_limits<float>::epsilon();
    EXPECT_EQ(spectrum_entropy(0.0f, &fone, 1, 2.0f), -(1.0f + feps) * std::log(1.0f + feps));

    // Chunks of 2 over 5 values give {1+2, 3+4, 5}; the last chunk is short, and the sums are
    // doubles even for float input.
    const auto cs = chunk_sums<float>({1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, 2);
    EXPECT_EQ(cs, (std::vector<double>{3.0, 7.0, 5.0}));
    const auto cp = centred_partial_sums<double>({1.0, 2.0, 3.0}, 2, {1.0, 1.0, 2.0, 9.0}, 2, 2.0);
    ASSERT_EQ(cp.size(), 2u);
    EXPECT_EQ(cp[0], std::make_pair(1.0, -1.0));
    EXPECT_EQ(cp[1], std::make_pair(1.0, 2.0));  // zipped to the shorter chunk

    // The accumulator starts with NaN x bounds, and the second entry has a NaN min_y. The expected
    // values show that these NaNs are passed over rather than carried into the result.
    BoundingBoxAcc<double> box{7, kNaN, kNaN, 0.0, 0.0};
    box = merge_bounding_boxes<double>(box, {{1.0, 2.0, -1.0, 3.0}, {0.5, 1.5, kNaN, 4.0}});
    EXPECT_EQ(box.lead, 7u);
    EXPECT_EQ(box.min_x, 0.5);
    EXPECT_EQ(box.max_x, 2.0);
    EXPECT_EQ(box.min_y, -1.0);
    EXPECT_EQ(box.max_y, 4.0);

    // Row 2 has neighbours and no weight list, and indices 5 and 9 lie outside both vectors. The
    // cases below show that the first index's list is searched first and that the weight found is
    // squared.
    const std::vector<std::vector<std::size_t>> nb{{1, 2}, {0}, {}};
    const std::vector<std::vector<double>> w{{0.5, 3.0}, {0.25}};
    EXPECT_EQ(symmetric_weight_squared(0, 1, nb, w), 0.25);   // from 0's list
    EXPECT_EQ(symmetric_weight_squared(1, 0, nb, w), 0.0625); // from 1's list
    EXPECT_EQ(symmetric_weight_squared(2, 0, nb, w), 9.0);    // only in 0's list
    EXPECT_EQ(symmetric_weight_squared(1, 2, nb, w), 0.0);    // in neither
    EXPECT_EQ(symmetric_weight_squared(5, 9, nb, w), 0.0);    // outside the lists

    double n = 1.0, a = 0.5;
    // n and a are both read and written. Each case below starts from the values left by the
    // previous call.
    snap_anchor(3.7, 1.0, 2.0, n, a);
    EXPECT_EQ(n, 3.0);
    EXPECT_EQ(a, 3.5);
    snap_anchor(2.0, 1.0, 2.0, n, a);  // threshold above x: nothing changes
    EXPECT_EQ(n, 3.0);
    snap_anchor(kNaN, 1.0, 2.0, n, a);
    EXPECT_EQ(a, 3.5);
    snap_anchor(3.0, 1.0, 1.0, n, a);  // negative quotient counts as 0
    EXPECT_EQ(n, 4.0);
    EXPECT_EQ(a, 3.5);

    // Node 0 has one entry of weight 1 and gets 2; node 1 has an empty list and gets 1.
    EXPECT_EQ((fa2_node_masses<float, std::pair<std::size_t, float>>({{{1, 1.0f}}, {}})),
              (std::vector<float>{2.0f, 1.0f}));
}

TEST(LinalgKernels, ChunkKernelsMatchFormulasForAnyThreadCount) {
    // Kernel grid: 4 rows of 4 cells, R = 2, C = 3.
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        std::vector<double> grid(16, -1.0);
        // The grid has rows of 4 cells and offsets dy = {0, 2}, dx = {0, 1, -1}. Only rows 1 and 2
        // and columns 1 to 3 are written; row 0, row 3 and column 0 must keep their -1.
        fft_kernel_grid<double>(grid, 4, {0.0, 2.0}, {0.0, 1.0, -1.0}, mode);
        for (std::size_t r = 0; r < 4; ++r)
            for (std::size_t c = 0; c < 4; ++c) {
                const double v = grid[r * 4 + c];
                if (r == 0 || r > 2 || c == 0) {
                    EXPECT_EQ(v, -1.0);
                    continue;
                }
                const double dy = r == 1 ? 0.0 : 2.0, dx = c == 1 ? 0.0 : (c == 2 ? 1.0 : -1.0);
                // The parentheses follow the kernel's summation order so that exact equality
                // holds. For example, dx = 1 and dy = 2 give 1 / 6.
                const double k = 1.0 / ((dx * dx + 1.0) + dy * dy);
                EXPECT_EQ(v, mode == 0 ? k : (mode == 1 ? k * k * dx : k * k * dy));
            }
    }
    std::vector<double> short_rows(6, 0.0);
    // Rows of 3 cells cannot hold column 0 plus 3 offset columns, so the call throws a Fault
    // instead of writing.
    EXPECT_THROW(fft_kernel_grid<double>(short_rows, 3, {1.0}, {0.0, 1.0, 2.0}, 0), core::Fault);

    std::vector<float> vals(40000);
    for (std::size_t i = 0; i < vals.size(); ++i) vals[i] = static_cast<float>(i % 7);
    // NaN compares false against 3.0, so it is left out of both the kernel's count and the serial
    // total.
    vals[5] = std::numeric_limits<float>::quiet_NaN();
    const auto counts = with_threads(3, [&] { return count_strong_edges<float>(vals, 3.0f, 0, 3); });
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < vals.size(); ++i) total += vals[i] >= 3.0f;
    EXPECT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0] + counts[1] + counts[2], total);
    // The last two arguments select a half-open range of chunks: [2, 3) returns the one count that
    // the full run put in slot 2.
    EXPECT_EQ(count_strong_edges<float>(vals, 3.0f, 2, 3)[0], counts[2]);
    // A range whose end is 5 is rejected with a Fault.
    EXPECT_THROW(count_strong_edges<float>(vals, 3.0f, 3, 5), core::Fault);

    std::vector<double> cm{1, 2, 3, 4, 5, 6};  // 2 x 3 column-major
    // The view arguments are pointer, rows, cols, row stride and column stride, so element (i, j)
    // is read at i + 2j.
    const auto col_view = core::DenseMatrix<double>::view(cm.data(), 2, 3, 1, 2);
    std::vector<double> rm{1, 3, 5, 2, 4, 6};
    const auto row_view = core::DenseMatrix<double>::view(rm.data(), 2, 3, 3, 1);
    // Both layouts must flatten to the same row-major order.
    EXPECT_EQ(matrix_to_flat_rows(col_view), (std::vector<double>{1, 3, 5, 2, 4, 6}));
    EXPECT_EQ(matrix_to_flat_rows(col_view), matrix_to_flat_rows(row_view));

    // An empty row has norm 0; {1, 2, 2} has norm sqrt(9) = 3.
    const auto norms = row_l2_norms<double>({{3.0, 4.0}, {}, {1.0, 2.0, 2.0}});
    EXPECT_EQ(norms, (std::vector<double>{5.0, 0.0, 3.0}));
    const auto lists = sqrt_positive_lists<double>({{4.0, -1.0}, {}, {kNaN, 9.0}});
    EXPECT_EQ(lists, (std::vector<std::vector<double>>{{2.0, 0.0}, {}, {0.0, 3.0}}));
}
