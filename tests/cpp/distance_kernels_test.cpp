/*
 * Checks every SIMD level this CPU can run against scalar models that rebuild each kernel's lanes,
 * accumulator count, fusing and addition order, so results must match bit for bit rather than
 * within a tolerance. shape_of, hsum_model, term_update and tail_term feed model, which
 * check_against_model compares with the dispatched dot, squared Euclidean, Manhattan, norm,
 * four-row and add kernels. Further tests cover empty input, the sign of zero, NaN, the cosine
 * rules and agreement across levels. A second model, one_acc_model, checks the AVX-only Canberra,
 * L1 norm, add and subtract forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "distance/kernels.h"

using namespace quorvex::distance;

namespace {

// Casts every integer from 0 up to the detected level back to SimdLevel, so the enum has to be
// numbered without gaps in rising order; each listed level is assumed runnable here.
std::vector<SimdLevel> available_levels() {
    std::vector<SimdLevel> out;
    for (int l = 0; l <= static_cast<int>(detect_simd_level()); ++l) out.push_back(static_cast<SimdLevel>(l));
    return out;
}

// A lane-by-lane model of each form, written independently of the kernels:
// lanes, accumulators, fusing and the order of every addition.
struct FormShape {
    std::size_t w32, w64;  // lanes (f32 / f64)
    // True when a lane update is one fused multiply-add, so the product is not rounded before it
    // is added.
    bool fused;
    int last4;  // 0: ((x0+x1)+x2)+x3, 1: (x0+x1)+(x2+x3), 2: (x0+x2)+(x1+x3)
};

// Levels not named here fall to the 16/8-lane shape; model handles Scalar before calling this.
FormShape shape_of(SimdLevel level) {
    switch (level) {
        case SimdLevel::Sse: return {4, 2, false, 0};
        case SimdLevel::Avx2: return {8, 4, true, 1};
        default: return {16, 8, true, 2};
    }
}

enum class Op { Dot, Sq, Abs, Norm };

template <class T>
T hsum_model(std::vector<T> x, int last4) {
    std::size_t w = x.size();
    const std::size_t stop = sizeof(T) == 4 ? 4 : 2;
    for (; w > stop; w /= 2)
        for (std::size_t j = 0; j < w / 2; ++j) x[j] = x[j] + x[j + w / 2];
    // For f64 the final two lanes are always added directly, so last4 has no effect.
    if (sizeof(T) == 8) return x[0] + x[1];
    if (last4 == 0) return ((x[0] + x[1]) + x[2]) + x[3];
    if (last4 == 1) return (x[0] + x[1]) + (x[2] + x[3]);
    return (x[0] + x[2]) + (x[1] + x[3]);
}

template <class T>
T term_update(Op op, T x, T y, T acc, bool fused) {
    switch (op) {
        case Op::Dot:
        case Op::Norm: {
            if (fused) return std::fma(x, y, acc);
            const T p = x * y;
            return acc + p;
        }
        case Op::Sq: {
            const T d = x - y;
            if (fused) return std::fma(d, d, acc);
            const T p = d * d;
            return acc + p;
        }
        case Op::Abs: return acc + std::fabs(x - y);
    }
    return acc;
}

template <class T>
T tail_term(Op op, T x, T y) {
    if (op == Op::Abs) return std::fabs(x - y);
    // For Sq both factors are x-y, giving (x-y)^2; for Dot and Norm they are x and y.
    const T d = (op == Op::Sq) ? T(x - y) : x;
    const T e = (op == Op::Sq) ? d : y;
    return d * e;
}

template <class T>
T model(SimdLevel level, Op op, const T* a, const T* b, std::size_t n, bool four_row = false) {
    // Single-row Manhattan at Scalar is expected to follow the Sse layout, not a plain loop.
    if (op == Op::Abs && !four_row && level == SimdLevel::Scalar) level = SimdLevel::Sse;
    // Four-row kernels at Avx512 are expected to follow the Avx2 layout.
    if (four_row && level == SimdLevel::Avx512) level = SimdLevel::Avx2;
    if (level == SimdLevel::Scalar) {
        // Scalar sums start at -0.0, so empty Dot and Sq give -0.0; Norm starts at +0.0 so its
        // sqrt is +0.0.
        T s = op == Op::Norm ? T(0) : T(-0.0);
        for (std::size_t i = 0; i < n; ++i) s = s + tail_term(op, a[i], b[i]);
        return op == Op::Norm ? std::sqrt(s) : s;
    }
    const FormShape f = shape_of(level);
    const std::size_t W = sizeof(T) == 4 ? f.w32 : f.w64;
    // Single-row Dot and Sq use four accumulator vectors over blocks of 4*W elements; Abs, Norm
    // and every four-row form use one. Example: f32 at Avx2, W=8, R=4, n=100: blocks end at i=96,
    // no whole 8-lane group remains, and elements 96 to 99 are the tail.
    const std::size_t R = (!four_row && (op == Op::Dot || op == Op::Sq)) ? 4 : 1;
    std::vector<std::vector<T>> acc(R, std::vector<T>(W, T(0)));
    std::size_t i = 0;
    for (; i + R * W <= n; i += R * W)
        for (std::size_t r = 0; r < R; ++r)
            for (std::size_t l = 0; l < W; ++l) {
                const std::size_t e = i + r * W + l;
                acc[r][l] = term_update(op, a[e], b[e], acc[r][l], f.fused);
            }
    // Whole W-element groups left after the 4-way blocks all go into accumulator 0.
    for (; i + W <= n; i += W)
        for (std::size_t l = 0; l < W; ++l) acc[0][l] = term_update(op, a[i + l], b[i + l], acc[0][l], f.fused);
    std::vector<T> s_lanes(W);
    for (std::size_t l = 0; l < W; ++l)
        s_lanes[l] = R == 4 ? (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]) : acc[0][l];
    T s = hsum_model(s_lanes, f.last4);
    // Leftover elements are added one at a time after the horizontal sum.
    for (; i < n; ++i) s = s + tail_term(op, a[i], b[i]);
    return op == Op::Norm ? std::sqrt(s) : s;
}

template <class T>
bool same_bits(T x, T y) {
    // Compares object bytes, so -0.0 and +0.0 differ and equal NaN bit patterns match, unlike ==.
    return std::memcmp(&x, &y, sizeof(T)) == 0;
}

template <class T>
void check_against_model() {
    // Fixed seed so any mismatch is reproducible.
    std::mt19937_64 rng(17);
    std::normal_distribution<double> g(0.0, 3.0);
    for (SimdLevel level : available_levels()) {
        // Sizes sit on both sides of each lane width and block size, e.g. 63, 64, 65 around the
        // 64-element block of 16 f32 lanes times 4 accumulators.
        for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 63, 64, 65, 70, 100, 127,
                              128, 129, 200, 257}) {
            std::vector<T> a(n), b(n), r1(n), r2(n), r3(n);
            for (std::size_t i = 0; i < n; ++i) {
                a[i] = T(g(rng));
                b[i] = T(g(rng));
                r1[i] = T(g(rng));
                r2[i] = T(g(rng));
                r3[i] = T(g(rng));
            }
            const T* pa = a.data();
            const T* pb = b.data();
            const char* name = simd_level_name(level);
            EXPECT_TRUE(same_bits(dot_at(level, pa, pb, n), model(level, Op::Dot, pa, pb, n))) << name << " n=" << n;
            EXPECT_TRUE(same_bits(squared_euclidean_at(level, pa, pb, n), model(level, Op::Sq, pa, pb, n)))
                << name << " n=" << n;
            EXPECT_TRUE(same_bits(manhattan_at(level, pa, pb, n), model(level, Op::Abs, pa, pb, n)))
                << name << " n=" << n;
            // Norm is modelled as a's dot with itself followed by sqrt.
            EXPECT_TRUE(same_bits(l2_norm_at(level, pa, n), model(level, Op::Norm, pa, pa, n))) << name << " n=" << n;

            const Rows4<T> rows{pb, r1.data(), r2.data(), r3.data()};
            const auto d4 = dot_x4_at(level, pa, rows, n);
            const auto s4 = squared_euclidean_x4_at(level, pa, rows, n);
            const auto m4 = manhattan_x4_at(level, pa, rows, n);
            for (int j = 0; j < 4; ++j) {
                EXPECT_TRUE(same_bits(d4[j], model(level, Op::Dot, pa, rows[j], n, true))) << name << " n=" << n;
                EXPECT_TRUE(same_bits(s4[j], model(level, Op::Sq, pa, rows[j], n, true))) << name << " n=" << n;
                EXPECT_TRUE(same_bits(m4[j], model(level, Op::Abs, pa, rows[j], n, true))) << name << " n=" << n;
            }

            // Elementwise add has no reduction, so plain a[i]+b[i] must match exactly at every
            // level.
            std::vector<T> dst = a, expect = a;
            for (std::size_t i = 0; i < n; ++i) expect[i] = a[i] + b[i];
            add_assign_at(level, dst.data(), pb, n);
            EXPECT_EQ(dst, expect) << name << " n=" << n;
        }
    }
}

}  // namespace

// f64 has half the lanes of f32 and ignores last4.
TEST(DistanceKernels, EveryLevelFollowsItsAdditionOrderF32) { check_against_model<float>(); }
TEST(DistanceKernels, EveryLevelFollowsItsAdditionOrderF64) { check_against_model<double>(); }

// Null pointers with n=0 must not be read. Dot and squared Euclidean give -0.0 only at Scalar,
// where the sum is seeded with -0.0; elsewhere zeroed accumulators give +0.0. Norm and Manhattan
// are +0.0 everywhere, Manhattan because at Scalar it follows the Sse form.
TEST(DistanceKernels, EmptyVectorsAndSignOfZero) {
    const float* none = nullptr;
    for (SimdLevel level : available_levels()) {
        const bool scalar = level == SimdLevel::Scalar;
        EXPECT_EQ(std::signbit(dot_at(level, none, none, 0)), scalar) << simd_level_name(level);
        EXPECT_EQ(std::signbit(squared_euclidean_at(level, none, none, 0)), scalar);
        EXPECT_FALSE(std::signbit(l2_norm_at(level, none, 0)));
        EXPECT_FALSE(std::signbit(manhattan_at(level, none, none, 0)));
        EXPECT_EQ(l2_norm_at(level, none, 0), 0.0f);
    }
}

TEST(DistanceKernels, NanPropagatesAndCosineRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (SimdLevel level : available_levels())
        for (std::size_t pos : {0u, 5u, 36u}) {
            std::vector<double> a(37, 1.0), b(37, 2.0);
            a[pos] = nan;
            EXPECT_TRUE(std::isnan(dot_at(level, a.data(), b.data(), 37)));
            EXPECT_TRUE(std::isnan(squared_euclidean_at(level, a.data(), b.data(), 37)));
            EXPECT_TRUE(std::isnan(manhattan_at(level, a.data(), b.data(), 37)));
            EXPECT_TRUE(std::isnan(l2_norm_at(level, a.data(), 37)));
        }
    // Reading the arguments as a dot product and two norms: a zero or NaN norm gives 1; otherwise
    // 1 - dot/(na*nb), so 4/(2*2) gives 0 and -4/(2*2) gives 2.
    EXPECT_EQ(cosine_distance(0.5, 0.0, 2.0), 1.0);
    EXPECT_EQ(cosine_distance(0.5, nan, 2.0), 1.0);
    EXPECT_EQ(cosine_distance(4.0f, 2.0f, 2.0f), 0.0f);
    EXPECT_NEAR(cosine_distance(-4.0, 2.0, 2.0), 2.0, 1e-15);
    const std::vector<float> u{1, 2, 3}, v{1, 2};
    // Vectors of different lengths throw Fault.
    EXPECT_THROW(cosine_distance_checked(u, v, 1.0f, 1.0f), quorvex::core::Fault);
}

// Levels differ only in rounding: each float dot of 1000 products of values in [-1,1) must stay
// within 1e-4 of a sum taken in double.
TEST(DistanceKernels, LevelsAgreeToRounding) {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> a(1000), b(1000);
    for (auto& x : a) x = u(rng);
    for (auto& x : b) x = u(rng);
    const double exact = [&] {
        double s = 0;
        for (int i = 0; i < 1000; ++i) s += double(a[i]) * b[i];
        return s;
    }();
    for (SimdLevel level : available_levels())
        EXPECT_NEAR(dot_at(level, a.data(), b.data(), 1000), exact, 1e-4) << simd_level_name(level);
    // the named forms are the dispatched ones at their levels
    if (detect_simd_level() >= SimdLevel::Avx512) {
        EXPECT_EQ(l2_norm_avx512(a.data(), 1000), l2_norm_at(SimdLevel::Avx512, a.data(), 1000));
        EXPECT_EQ(dot_avx512(a.data(), b.data(), 1000), dot_at(SimdLevel::Avx512, a.data(), b.data(), 1000));
    }
    if (detect_simd_level() >= SimdLevel::Avx2) {
        EXPECT_EQ(l2_norm_avx2(a.data(), 1000), l2_norm_at(SimdLevel::Avx2, a.data(), 1000));
        EXPECT_EQ(dot_avx2(a.data(), b.data(), 1000), dot_at(SimdLevel::Avx2, a.data(), b.data(), 1000));
    }
}

namespace {

// The AVX-only forms (canberra, l1_norm, vector_add, vector_sub) against a
// lane-by-lane scalar loop: one accumulator of W lanes, the level's
// horizontal sum, then the tail element by element.
template <class T>
struct WideForms {
    // wide_forms fills each pointer from the templates of a single level.
    T (*canberra)(const T*, const T*, std::size_t);
    T (*l1_norm)(const T*, std::size_t);
    std::vector<T> (*add)(const T*, const T*, std::size_t);
    std::vector<T> (*sub)(const T*, const T*, std::size_t);
};

template <class T>
WideForms<T> wide_forms(SimdLevel level) {
    // Any level other than Avx2 gets the Avx512 set; check_wide_forms passes only these two.
    if (level == SimdLevel::Avx2) return {canberra_avx2<T>, l1_norm_avx2<T>, vector_add_avx2<T>, vector_sub_avx2<T>};
    return {canberra_avx512<T>, l1_norm_avx512<T>, vector_add_avx512<T>, vector_sub_avx512<T>};
}

template <class T>
T canberra_term(T x, T y) {
    const T den = std::fabs(x) + std::fabs(y);
    return den == T(0) ? T(0) : std::fabs(x - y) / den;
}

template <class T>
T one_acc_model(SimdLevel level, const T* a, const T* b, std::size_t n, bool canberra) {
    const FormShape f = shape_of(level);
    const std::size_t W = sizeof(T) == 4 ? f.w32 : f.w64;
    std::vector<T> acc(W, T(0));
    std::size_t i = 0;
    for (; i + W <= n; i += W)
        for (std::size_t l = 0; l < W; ++l)
            acc[l] = acc[l] + (canberra ? canberra_term(a[i + l], b[i + l]) : std::fabs(a[i + l]));
    T s = hsum_model(acc, f.last4);
    for (; i < n; ++i) {
        if (!canberra) {
            s = s + std::fabs(a[i]);
            continue;
        }
        const T den = std::fabs(a[i]) + std::fabs(b[i]);
        // In the tail a zero denominator skips the term instead of adding 0.
        if (den > T(0)) s = s + std::fabs(a[i] - b[i]) / den;
    }
    return s;
}

template <class T>
void check_wide_forms() {
    std::mt19937_64 rng(29);
    std::normal_distribution<double> g(0.0, 2.0);
    for (SimdLevel level : {SimdLevel::Avx2, SimdLevel::Avx512}) {
        if (detect_simd_level() < level) continue;
        const FormShape f = shape_of(level);
        const std::size_t W = sizeof(T) == 4 ? f.w32 : f.w64;
        const WideForms<T> forms = wide_forms<T>(level);
        // Covers empty, tail-only, exactly one register, register plus tail and multi-register
        // sizes; W=8 gives 0, 1, 7, 8, 9, 19, 32, 33, 100.
        for (std::size_t n : {std::size_t(0), std::size_t(1), W - 1, W, W + 1, 2 * W + 3, 4 * W, 4 * W + 1,
                              std::size_t(100)}) {
            std::vector<T> a(n), b(n);
            for (std::size_t i = 0; i < n; ++i) {
                a[i] = T(g(rng));
                b[i] = T(g(rng));
                // zero denominators in the registers and in the tail, with
                // both signs of zero
                if (i % 5 == 2) a[i] = b[i] = T(0);
                if (i % 7 == 3) {
                    a[i] = T(-0.0);
                    b[i] = T(0);
                }
            }
            const char* name = simd_level_name(level);
            const T can = forms.canberra(a.data(), b.data(), n);
            EXPECT_TRUE(same_bits(can, one_acc_model(level, a.data(), b.data(), n, true))) << name << " n=" << n;
            // Zero pairs must not turn into NaN anywhere in the sum.
            EXPECT_FALSE(std::isnan(can)) << name << " n=" << n;
            EXPECT_TRUE(same_bits(forms.l1_norm(a.data(), n), one_acc_model(level, a.data(), a.data(), n, false)))
                << name << " n=" << n;
            std::vector<T> sum(n), diff(n);
            for (std::size_t i = 0; i < n; ++i) {
                sum[i] = a[i] + b[i];
                diff[i] = a[i] - b[i];
            }
            EXPECT_EQ(forms.add(a.data(), b.data(), n), sum) << name << " n=" << n;
            EXPECT_EQ(forms.sub(a.data(), b.data(), n), diff) << name << " n=" << n;
        }
        // Only zero pairs: no term counts, the distance is 0; a lone
        // difference counts 1 wherever it stands.
        for (const std::size_t n : {W, 2 * W + 3}) {
            std::vector<T> z(n, T(0));
            EXPECT_EQ(forms.canberra(z.data(), z.data(), n), T(0));
            EXPECT_EQ(forms.l1_norm(z.data(), n), T(0));
            for (const std::size_t at : {std::size_t(0), n - 1}) {
                std::vector<T> one = z;
                one[at] = T(-3);
                // |-3-0|/(3+0)=1 and every other term is 0. At n-1 the lone value lies in the last
                // register lane when n=W, and in the tail when n=2W+3.
                EXPECT_EQ(forms.canberra(one.data(), z.data(), n), T(1)) << simd_level_name(level) << " at " << at;
                EXPECT_EQ(forms.l1_norm(one.data(), n), T(3));
            }
        }
    }
}

}  // namespace

TEST(DistanceKernels, AvxOnlyFormsFollowTheirRulesF32) { check_wide_forms<float>(); }
TEST(DistanceKernels, AvxOnlyFormsFollowTheirRulesF64) { check_wide_forms<double>(); }

