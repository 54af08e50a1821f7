// AVX2 forms of the distance kernels (8 f32 or 4 f64 lanes, fused
// multiply-add). Only this file is compiled for AVX2; the standard headers
// are included before the target switch so no shared inline code is built
// with it.
#include <cstddef>

#include "distance/kernel_forms.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma")

#include "distance/kernel_skeleton.h"

namespace quorvex::distance::detail {
namespace {

// Register operations for eight floats per 256-bit register; the macros at the end of the file
// build the avx2_impl kernels from them.
struct Avx2F32 {
    using T = float;
    using Reg = __m256;
    static constexpr std::size_t W = 8;
    static inline Reg zero() { return _mm256_setzero_ps(); }
    static inline Reg load(const T* p) { return _mm256_loadu_ps(p); }
    static inline void store(T* p, Reg x) { _mm256_storeu_ps(p, x); }
    static inline Reg add(Reg x, Reg y) { return _mm256_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm256_sub_ps(x, y); }
    // And-not with -0.0 clears only the sign bit, so -3.5 becomes 3.5 and a NaN keeps its payload.
    static inline Reg abs(Reg x) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x); }
    // x*y+acc is rounded once, unlike the SSE madd, so AVX2 and SSE sums can differ in the last
    // bits.
    static inline Reg madd(Reg x, Reg y, Reg acc) { return _mm256_fmadd_ps(x, y, acc); }
    // a zero denominator is replaced by 1 (its numerator is then 0 too)
    static inline Reg div0(Reg num, Reg den) {
        // Ordered equality is false for a NaN denominator, so only a true zero of either sign is
        // replaced and a NaN still reaches the division. Example: a = 0, b = -0.0 gives num 0 and
        // den 0, so the lane yields 0 / 1 = 0 instead of NaN.
        const Reg zero = _mm256_cmp_ps(den, _mm256_setzero_ps(), _CMP_EQ_OQ);
        return _mm256_div_ps(num, _mm256_blendv_ps(den, _mm256_set1_ps(1.0f), zero));
    }
    static inline T hsum(Reg x) {
        // _mm256_store_ps requires a 32-byte aligned destination, hence alignas(32).
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, x);
        return hsum_f32<8, Last4::Pairs>(lanes);
    }
};

// Four doubles per 256-bit register, with the same operations as the float struct.
struct Avx2F64 {
    using T = double;
    using Reg = __m256d;
    static constexpr std::size_t W = 4;
    static inline Reg zero() { return _mm256_setzero_pd(); }
    static inline Reg load(const T* p) { return _mm256_loadu_pd(p); }
    static inline void store(T* p, Reg x) { _mm256_storeu_pd(p, x); }
    static inline Reg add(Reg x, Reg y) { return _mm256_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm256_sub_pd(x, y); }
    static inline Reg abs(Reg x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
    static inline Reg madd(Reg x, Reg y, Reg acc) { return _mm256_fmadd_pd(x, y, acc); }
    static inline Reg div0(Reg num, Reg den) {
        // Same rule as the float div0: only denominators that compare equal to zero are replaced
        // by 1.
        const Reg zero = _mm256_cmp_pd(den, _mm256_setzero_pd(), _CMP_EQ_OQ);
        return _mm256_div_pd(num, _mm256_blendv_pd(den, _mm256_set1_pd(1.0), zero));
    }
    static inline T hsum(Reg x) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, x);
        return hsum_f64<4>(lanes);
    }
};

}  // namespace
}  // namespace quorvex::distance::detail

// Both element types get the plain and the wide forms. On non-x86 targets, the #else branch
// defines the same avx2_impl names from OneLaneF32 and OneLaneF64.
QV_DEFINE_FORMS(avx2_impl, Avx2F32)
QV_DEFINE_FORMS(avx2_impl, Avx2F64)
QV_DEFINE_WIDE_FORMS(avx2_impl, Avx2F32)
QV_DEFINE_WIDE_FORMS(avx2_impl, Avx2F64)

#pragma GCC pop_options

#else

#include "distance/kernel_skeleton.h"

QV_DEFINE_FORMS(avx2_impl, OneLaneF32)
QV_DEFINE_FORMS(avx2_impl, OneLaneF64)
QV_DEFINE_WIDE_FORMS(avx2_impl, OneLaneF32)
QV_DEFINE_WIDE_FORMS(avx2_impl, OneLaneF64)

#endif
