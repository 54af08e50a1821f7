// SSE4.1 forms of the statistics kernels: the f32 sum and squared deviation
// accumulated in f64 (2 lanes) and the smallest-difference search (4 lanes).
// Only this file is compiled for SSE4.1; the standard headers are included
// before the target switch so no shared inline code is built with it.
#include <cstddef>
#include <utility>

#include "stats/simd.h"
#include "stats/simd_tails.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("sse4.1")

#include "stats/simd_skeleton.h"

namespace quorvex::stats::simd_skeleton {
namespace {

struct SseWidened {
    using Reg = __m128d;
    static constexpr std::size_t W = 2;
    static inline Reg zero() { return _mm_setzero_pd(); }
    static inline Reg set1(double x) { return _mm_set1_pd(x); }
    static inline Reg add(Reg x, Reg y) { return _mm_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm_sub_pd(x, y); }
    static inline void load_widened(const float* p, Reg& lo, Reg& hi) {
        const __m128 v = _mm_loadu_ps(p);
        lo = _mm_cvtps_pd(v);
        hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
    }
    // no fused multiply-add at this level
    static inline Reg square_add(Reg d, Reg acc) { return _mm_add_pd(acc, _mm_mul_pd(d, d)); }
    static inline double hsum(Reg x) {
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, x);
        return lanes[0] + lanes[1];
    }
};

struct SseArgmin {
    using Reg = __m128;
    using Mask = __m128;
    static constexpr std::size_t W = 4;
    static inline Reg load(const float* p) { return _mm_loadu_ps(p); }
    static inline void store(float* p, Reg x) { _mm_store_ps(p, x); }
    static inline Reg set1(float x) { return _mm_set1_ps(x); }
    static inline Reg iota() { return _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f); }
    static inline Reg add(Reg x, Reg y) { return _mm_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm_sub_ps(x, y); }
    static inline Mask lt(Reg x, Reg y) { return _mm_cmplt_ps(x, y); }
    static inline Mask eq(Reg x, Reg y) { return _mm_cmpeq_ps(x, y); }
    static inline Mask mask_and(Mask x, Mask y) { return _mm_and_ps(x, y); }
    static inline Mask mask_or(Mask x, Mask y) { return _mm_or_ps(x, y); }
    static inline Reg select(Mask m, Reg if_true, Reg if_false) { return _mm_blendv_ps(if_false, if_true, m); }
};

}  // namespace
}  // namespace quorvex::stats::simd_skeleton

QV_STATS_DEFINE_WIDENED(sse, simd_skeleton::SseWidened, simd_skeleton::SseArgmin)

#pragma GCC pop_options

#else

namespace quorvex::stats::simd_forms {
double sum_f32_as_f64_sse(const float* a, std::size_t n) { return sum_f32_as_f64_scalar(a, n); }
double squared_deviation_f32_as_f64_sse(const float* a, double x, std::size_t n) {
    return squared_deviation_f32_as_f64_scalar(a, x, n);
}
std::pair<std::size_t, float> argmin_difference_sse(const float* a, const float* b, std::size_t n) {
    return argmin_difference_scalar(a, b, n);
}
}  // namespace quorvex::stats::simd_forms

#endif
