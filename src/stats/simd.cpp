// The statistics kernels' level, their plain loops, the scalar tails of the
// vector forms and the public functions that check the slices and dispatch.
// Compiled for the baseline instruction set: nothing here is fused.
#include "stats/simd.h"

#include <cmath>
#include <limits>

#include "core/fault.h"
#include "stats/simd_tails.h"

namespace quorvex::stats {

// AVX2 counts only together with FMA, so a processor with AVX2 but no FMA drops to SSE when it has
// SSE4.1; AVX-512F alone is enough for the top level.
StatsSimdLevel stats_simd_level_for(bool avx512f, bool avx2, bool fma, bool sse41) {
    if (avx512f) return StatsSimdLevel::Avx512;
    if (avx2 && fma) return StatsSimdLevel::Avx2;
    if (sse41) return StatsSimdLevel::Sse;
    return StatsSimdLevel::Scalar;
}

// Asks the processor through the compiler's CPU builtins on x86; on other architectures the level
// is always Scalar.
StatsSimdLevel detect_stats_simd_level() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return stats_simd_level_for(__builtin_cpu_supports("avx512f"), __builtin_cpu_supports("avx2"),
                                __builtin_cpu_supports("fma"), __builtin_cpu_supports("sse4.1"));
#else
    return StatsSimdLevel::Scalar;
#endif
}

StatsSimdLevel stats_simd_level() {
    // initialised once; concurrent first callers wait for it
    static const StatsSimdLevel level = detect_stats_simd_level();
    return level;
}

namespace simd_tails {

// The tail helpers continue a partial result s from index i to n-1, so a vector form hands over
// its lane total and the first unprocessed index; when i >= n, s comes back unchanged.
float dot(const float* a, const float* b, std::size_t i, std::size_t n, float s) {
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}
double dot(const double* a, const double* b, std::size_t i, std::size_t n, double s) {
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}
float sum(const float* a, std::size_t i, std::size_t n, float s) {
    for (; i < n; ++i) s += a[i];
    return s;
}
double sum(const double* a, std::size_t i, std::size_t n, double s) {
    for (; i < n; ++i) s += a[i];
    return s;
}
float sum_squares(const float* a, std::size_t i, std::size_t n, float s) {
    for (; i < n; ++i) s += a[i] * a[i];
    return s;
}
float squared_deviation(const float* a, float x, std::size_t i, std::size_t n, float s) {
    for (; i < n; ++i) {
        const float d = a[i] - x;
        s += d * d;
    }
    return s;
}
double squared_deviation(const double* a, double x, std::size_t i, std::size_t n, double s) {
    for (; i < n; ++i) {
        const double d = a[i] - x;
        s += d * d;
    }
    return s;
}
// Each float is widened before it is added, so the sum accumulates in double.
double sum_widened(const float* a, std::size_t i, std::size_t n, double s) {
    for (; i < n; ++i) s += static_cast<double>(a[i]);
    return s;
}
// The deviation from x is taken in double, after widening the float.
double squared_deviation_widened(const float* a, double x, std::size_t i, std::size_t n, double s) {
    for (; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - x;
        s += d * d;
    }
    return s;
}
// Updates y in place at positions i to n-1.
void axpy(float* y, const float* x, float alpha, std::size_t i, std::size_t n) {
    for (; i < n; ++i) y[i] += alpha * x[i];
}
void axpy(double* y, const double* x, double alpha, std::size_t i, std::size_t n) {
    for (; i < n; ++i) y[i] += alpha * x[i];
}

namespace {

// Turns a lane position stored as float back into an index: NaN, zero and negatives give 0, values
// at or above 2^64 give the largest size_t, and the rest are truncated.
std::size_t position_from_float(float p) {
    if (!(p > 0.0f)) return 0;  // negative, zero or NaN
    if (p >= 18446744073709551616.0f) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(p);
}

}  // namespace

// Merges the per-lane minima: the smallest value wins and ties go to the lower position, so lanes
// holding {2, 1, 1} at positions {0, 5, 3} give (3, 1). The tail is then scanned with a strict
// comparison, so an equal difference later on never replaces the choice.
std::pair<std::size_t, float> argmin_finish(const float* lane_values, const float* lane_positions,
                                            std::size_t lanes, const float* a, const float* b, std::size_t i,
                                            std::size_t n) {
    std::pair<std::size_t, float> best{position_from_float(lane_positions[0]), lane_values[0]};
    for (std::size_t k = 1; k < lanes; ++k) {
        const std::size_t p = position_from_float(lane_positions[k]);
        if (lane_values[k] < best.second || (lane_values[k] == best.second && p < best.first))
            best = {p, lane_values[k]};
    }
    for (; i < n; ++i) {
        const float d = a[i] - b[i];
        if (d < best.second) best = {i, d};
    }
    return best;
}

}  // namespace simd_tails

namespace simd_forms {

// The plain loops, left to right from negative zero.
float dot_scalar(const float* a, const float* b, std::size_t n) { return simd_tails::dot(a, b, 0, n, -0.0f); }
// Starting from -0.0 leaves any non-empty sum unchanged, because -0.0 + x is x even for +0.0,
// while an empty input returns -0.0.
double dot_scalar(const double* a, const double* b, std::size_t n) { return simd_tails::dot(a, b, 0, n, -0.0); }
float sum_scalar(const float* a, std::size_t n) { return simd_tails::sum(a, 0, n, -0.0f); }
double sum_scalar(const double* a, std::size_t n) { return simd_tails::sum(a, 0, n, -0.0); }
float sum_squares_scalar(const float* a, std::size_t n) { return simd_tails::sum_squares(a, 0, n, -0.0f); }
float sum_squared_deviation_scalar(const float* a, float x, std::size_t n) {
    return simd_tails::squared_deviation(a, x, 0, n, -0.0f);
}
double sum_squared_deviation_scalar(const double* a, double x, std::size_t n) {
    return simd_tails::squared_deviation(a, x, 0, n, -0.0);
}
void axpy_scalar(float* y, const float* x, float alpha, std::size_t n) { simd_tails::axpy(y, x, alpha, 0, n); }
void axpy_scalar(double* y, const double* x, double alpha, std::size_t n) { simd_tails::axpy(y, x, alpha, 0, n); }
double sum_f32_as_f64_scalar(const float* a, std::size_t n) { return simd_tails::sum_widened(a, 0, n, -0.0); }
double squared_deviation_f32_as_f64_scalar(const float* a, double x, std::size_t n) {
    return simd_tails::squared_deviation_widened(a, x, 0, n, -0.0);
}
// Starts from +infinity with a strict comparison, so the first index of the minimum wins; an empty
// input, or one with no difference below +infinity, returns (0, +infinity).
std::pair<std::size_t, float> argmin_difference_scalar(const float* a, const float* b, std::size_t n) {
    std::pair<std::size_t, float> best{0, std::numeric_limits<float>::infinity()};
    for (std::size_t i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        if (d < best.second) best = {i, d};
    }
    return best;
}

}  // namespace simd_forms

namespace {

// A level this processor cannot run would stop the process on an illegal
// instruction; refuse it as an internal fault instead.
StatsSimdLevel runnable(StatsSimdLevel level) {
    // Compares the requested level with the detected one by their integer values, so any level up
    // to the detected one is accepted.
    QV_CHECK(static_cast<int>(level) <= static_cast<int>(stats_simd_level()),
             "statistics kernel: this processor cannot run the requested instruction-set level");
    return level;
}

// Only the first slice's length drives each kernel; extra entries in the second slice are ignored.
void check_second(std::size_t first, std::size_t second) {
    QV_CHECK(second >= first, "statistics kernel: the second slice is shorter than the first");
}

}  // namespace

// Kernels with AVX2 and AVX-512 forms only: SSE runs the plain loop.
#define QV_STATS_DISPATCH_AVX(name, ...)                                   \
    switch (runnable(level)) {                                             \
        case StatsSimdLevel::Avx512: return simd_forms::name##_avx512(__VA_ARGS__); \
        case StatsSimdLevel::Avx2: return simd_forms::name##_avx2(__VA_ARGS__);     \
        default: return simd_forms::name##_scalar(__VA_ARGS__);            \
    }
// Kernels with an SSE form as well.
#define QV_STATS_DISPATCH_SSE(name, ...)                                   \
    switch (runnable(level)) {                                             \
        case StatsSimdLevel::Avx512: return simd_forms::name##_avx512(__VA_ARGS__); \
        case StatsSimdLevel::Avx2: return simd_forms::name##_avx2(__VA_ARGS__);     \
        case StatsSimdLevel::Sse: return simd_forms::name##_sse(__VA_ARGS__);       \
        default: return simd_forms::name##_scalar(__VA_ARGS__);            \
    }

// b only has to be at least as long as a.
float simd_dot(const std::vector<float>& a, const std::vector<float>& b, StatsSimdLevel level) {
    check_second(a.size(), b.size());
    QV_STATS_DISPATCH_AVX(dot, a.data(), b.data(), a.size())
}
double simd_dot(const std::vector<double>& a, const std::vector<double>& b, StatsSimdLevel level) {
    check_second(a.size(), b.size());
    QV_STATS_DISPATCH_AVX(dot, a.data(), b.data(), a.size())
}
// Sums have no second slice, so no length check is needed.
float simd_sum(const std::vector<float>& a, StatsSimdLevel level) { QV_STATS_DISPATCH_AVX(sum, a.data(), a.size()) }
double simd_sum(const std::vector<double>& a, StatsSimdLevel level) {
    QV_STATS_DISPATCH_AVX(sum, a.data(), a.size())
}
float simd_sum_squares(const std::vector<float>& a, StatsSimdLevel level) {
    QV_STATS_DISPATCH_AVX(sum_squares, a.data(), a.size())
}
float simd_sum_squared_deviation(const std::vector<float>& a, float x, StatsSimdLevel level) {
    QV_STATS_DISPATCH_AVX(sum_squared_deviation, a.data(), x, a.size())
}
double simd_sum_squared_deviation(const std::vector<double>& a, double x, StatsSimdLevel level) {
    QV_STATS_DISPATCH_AVX(sum_squared_deviation, a.data(), x, a.size())
}
// The length of y sets the count; x must hold at least that many values.
void simd_axpy(std::vector<float>& y, const std::vector<float>& x, float alpha, StatsSimdLevel level) {
    check_second(y.size(), x.size());
    QV_STATS_DISPATCH_AVX(axpy, y.data(), x.data(), alpha, y.size())
}
void simd_axpy(std::vector<double>& y, const std::vector<double>& x, double alpha, StatsSimdLevel level) {
    check_second(y.size(), x.size());
    QV_STATS_DISPATCH_AVX(axpy, y.data(), x.data(), alpha, y.size())
}
// The widened kernels and the argmin also have an SSE form, so QV_STATS_DISPATCH_SSE sends the Sse
// level to it rather than to the plain loop.
double simd_sum_f32_as_f64(const std::vector<float>& a, StatsSimdLevel level) {
    QV_STATS_DISPATCH_SSE(sum_f32_as_f64, a.data(), a.size())
}
double simd_squared_deviation_f32_as_f64(const std::vector<float>& a, double x, StatsSimdLevel level) {
    QV_STATS_DISPATCH_SSE(squared_deviation_f32_as_f64, a.data(), x, a.size())
}
std::pair<std::size_t, float> simd_argmin_difference(const std::vector<float>& a, const std::vector<float>& b,
                                                     StatsSimdLevel level) {
    check_second(a.size(), b.size());
    QV_STATS_DISPATCH_SSE(argmin_difference, a.data(), b.data(), a.size())
}

#undef QV_STATS_DISPATCH_SSE
#undef QV_STATS_DISPATCH_AVX

}  // namespace quorvex::stats
