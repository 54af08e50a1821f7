// Vectorised reductions of the statistics core over float slices: dot
// products, sums, sums of squares, squared deviations, a scaled add and the
// position of the smallest difference of two slices.
//
// Each kernel has forms for some instruction-set levels and takes the level
// to run as its last argument (by default the process's `stats_simd_level`).
// A level without a form of its own for a kernel runs the next lower form
// that exists, ending at the plain left-to-right loop. Asking for a level the
// processor cannot run is an internal fault.
//
// The work length is the length of the first slice; a second slice shorter
// than the first is an internal fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvex::stats {

// Instruction-set level of the statistics kernels. Unlike the distance
// kernels' level it has no environment override, and AVX-512F alone selects
// the AVX-512 forms (their fused multiply-add is AVX-512F's own).
enum class StatsSimdLevel : std::uint8_t { Scalar = 0, Sse = 1, Avx2 = 2, Avx512 = 3 };

// The level for a processor with these features: AVX-512F -> Avx512;
// AVX2 and FMA -> Avx2; SSE4.1 -> Sse; else Scalar.
StatsSimdLevel stats_simd_level_for(bool avx512f, bool avx2, bool fma, bool sse41);

// The level of this processor, probed on every call.
StatsSimdLevel detect_stats_simd_level();

// The process's level, probed once on first use and never changed.
StatsSimdLevel stats_simd_level();

// Sum of a[i] b[i]. Forms: AVX2, AVX-512 (four accumulators).
float simd_dot(const std::vector<float>& a, const std::vector<float>& b, StatsSimdLevel level = stats_simd_level());
double simd_dot(const std::vector<double>& a, const std::vector<double>& b,
                StatsSimdLevel level = stats_simd_level());

// Sum of a[i]. Forms: AVX2, AVX-512.
float simd_sum(const std::vector<float>& a, StatsSimdLevel level = stats_simd_level());
double simd_sum(const std::vector<double>& a, StatsSimdLevel level = stats_simd_level());

// Sum of a[i]^2. Forms: AVX2, AVX-512.
float simd_sum_squares(const std::vector<float>& a, StatsSimdLevel level = stats_simd_level());

// Sum of (a[i] - x)^2. Forms: AVX2, AVX-512.
float simd_sum_squared_deviation(const std::vector<float>& a, float x, StatsSimdLevel level = stats_simd_level());
double simd_sum_squared_deviation(const std::vector<double>& a, double x,
                                  StatsSimdLevel level = stats_simd_level());

// y[i] += alpha x[i] over the length of y; never touches memory past either
// slice. Forms: AVX2, AVX-512.
void simd_axpy(std::vector<float>& y, const std::vector<float>& x, float alpha,
               StatsSimdLevel level = stats_simd_level());
void simd_axpy(std::vector<double>& y, const std::vector<double>& x, double alpha,
               StatsSimdLevel level = stats_simd_level());

// Sum of the f32 values accumulated in f64. Forms: SSE, AVX2, AVX-512.
double simd_sum_f32_as_f64(const std::vector<float>& a, StatsSimdLevel level = stats_simd_level());

// Sum of (a[i] - x)^2 accumulated in f64. Forms: SSE, AVX2, AVX-512.
double simd_squared_deviation_f32_as_f64(const std::vector<float>& a, double x,
                                         StatsSimdLevel level = stats_simd_level());

// (position, value) of the smallest a[i] - b[i]; the first of equal values
// wins and a NaN difference is never taken; an empty input (or one without
// any difference below +infinity) gives (0, +infinity). The vector forms keep
// positions as 32-bit floats, so they run in blocks of 2^24 elements to keep
// every position exact at any length. Forms: SSE, AVX2, AVX-512.
std::pair<std::size_t, float> simd_argmin_difference(const std::vector<float>& a, const std::vector<float>& b,
                                                     StatsSimdLevel level = stats_simd_level());

// Pointer forms of the kernels, one per level that has one (the scalar
// forms are the plain loops). The caller guarantees n elements in every
// slice; the public functions above check that.
namespace simd_forms {

#define QV_STATS_DECLARE_SAME(isa, T)                                    \
    T dot_##isa(const T* a, const T* b, std::size_t n);                  \
    T sum_##isa(const T* a, std::size_t n);                              \
    T sum_squared_deviation_##isa(const T* a, T x, std::size_t n);       \
    void axpy_##isa(T* y, const T* x, T alpha, std::size_t n);
#define QV_STATS_DECLARE_LEVEL(isa)                                                         \
    QV_STATS_DECLARE_SAME(isa, float)                                                       \
    QV_STATS_DECLARE_SAME(isa, double)                                                      \
    float sum_squares_##isa(const float* a, std::size_t n);                                 \
    double sum_f32_as_f64_##isa(const float* a, std::size_t n);                             \
    double squared_deviation_f32_as_f64_##isa(const float* a, double x, std::size_t n);     \
    std::pair<std::size_t, float> argmin_difference_##isa(const float* a, const float* b, std::size_t n);

QV_STATS_DECLARE_LEVEL(scalar)
QV_STATS_DECLARE_LEVEL(avx2)
QV_STATS_DECLARE_LEVEL(avx512)
double sum_f32_as_f64_sse(const float* a, std::size_t n);
double squared_deviation_f32_as_f64_sse(const float* a, double x, std::size_t n);
std::pair<std::size_t, float> argmin_difference_sse(const float* a, const float* b, std::size_t n);

#undef QV_STATS_DECLARE_LEVEL
#undef QV_STATS_DECLARE_SAME

// Elements of one argmin block of the vector forms: positions below 2^24
// are exact in a 32-bit float.
inline constexpr std::size_t kArgminBlock = std::size_t(1) << 24;

}  // namespace simd_forms

}  // namespace quorvex::stats
