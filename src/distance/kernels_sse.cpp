// 128-bit forms of the distance kernels (4 f32 or 2 f64 lanes, no fusing).
#include <cstddef>

#include "distance/kernel_forms.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "distance/kernel_skeleton.h"

namespace quorvex::distance::detail {
namespace {

// Register operations for four floats per 128-bit register. Unlike the AVX structs, it has no
// div0, and this file instantiates only QV_DEFINE_FORMS, not the wide forms.
struct SseF32 {
    using T = float;
    using Reg = __m128;
    static constexpr std::size_t W = 4;
    static inline Reg zero() { return _mm_setzero_ps(); }
    static inline Reg load(const T* p) { return _mm_loadu_ps(p); }
    static inline void store(T* p, Reg x) { _mm_storeu_ps(p, x); }
    static inline Reg add(Reg x, Reg y) { return _mm_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm_sub_ps(x, y); }
    static inline Reg abs(Reg x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
    // Two separate instructions: the product is rounded to float before it is added, so results
    // can differ in the last bit from the fused AVX forms.
    static inline Reg madd(Reg x, Reg y, Reg acc) { return _mm_add_ps(acc, _mm_mul_ps(x, y)); }
    static inline T hsum(Reg x) {
        // _mm_store_ps requires 16-byte alignment, hence alignas(16).
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, x);
        return hsum_f32<4, Last4::Sequential>(lanes);
    }
};

// Two doubles per 128-bit register, with the same unfused multiply and add as SseF32.
struct SseF64 {
    using T = double;
    using Reg = __m128d;
    static constexpr std::size_t W = 2;
    static inline Reg zero() { return _mm_setzero_pd(); }
    static inline Reg load(const T* p) { return _mm_loadu_pd(p); }
    static inline void store(T* p, Reg x) { _mm_storeu_pd(p, x); }
    static inline Reg add(Reg x, Reg y) { return _mm_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm_sub_pd(x, y); }
    static inline Reg abs(Reg x) { return _mm_andnot_pd(_mm_set1_pd(-0.0), x); }
    static inline Reg madd(Reg x, Reg y, Reg acc) { return _mm_add_pd(acc, _mm_mul_pd(x, y)); }
    static inline T hsum(Reg x) {
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, x);
        return hsum_f64<2>(lanes);
    }
};

}  // namespace
}  // namespace quorvex::distance::detail

QV_DEFINE_FORMS(sse, SseF32)
QV_DEFINE_FORMS(sse, SseF64)

#else

#include "distance/kernel_skeleton.h"

QV_DEFINE_FORMS(sse, OneLaneF32)
QV_DEFINE_FORMS(sse, OneLaneF64)

#endif
