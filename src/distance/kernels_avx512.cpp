// AVX-512 forms of the distance kernels (16 f32 or 8 f64 lanes, fused
// multiply-add). Only this file is compiled for AVX-512; the standard headers
// are included before the target switch so no shared inline code is built
// with it.
#include <cstddef>

#include "distance/kernel_forms.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

#include "distance/kernel_skeleton.h"

namespace quorvex::distance::detail {
namespace {

// Register operations for sixteen floats per 512-bit register; the macros at the end of the file
// build the avx512_impl kernels from them.
struct Avx512F32 {
    using T = float;
    using Reg = __m512;
    static constexpr std::size_t W = 16;
    static inline Reg zero() { return _mm512_setzero_ps(); }
    static inline Reg load(const T* p) { return _mm512_loadu_ps(p); }
    static inline void store(T* p, Reg x) { _mm512_storeu_ps(p, x); }
    static inline Reg add(Reg x, Reg y) { return _mm512_add_ps(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm512_sub_ps(x, y); }
    // AVX-512F has a direct absolute value, so no -0.0 mask is built as in the 256- and 128-bit
    // structs.
    static inline Reg abs(Reg x) { return _mm512_abs_ps(x); }
    static inline Reg madd(Reg x, Reg y, Reg acc) { return _mm512_fmadd_ps(x, y, acc); }
    // lanes with a zero denominator keep the numerator (then 0 too)
    static inline Reg div0(Reg num, Reg den) {
        // Lanes whose den compares not-equal to zero, unordered included, are divided; the others
        // keep num. A NaN denominator is therefore divided by and gives NaN, as in the AVX2 form.
        // Examples: num 2 and den 4 give 0.5, while num 0 and den -0.0 stay 0.
        return _mm512_mask_div_ps(num, _mm512_cmp_ps_mask(den, _mm512_setzero_ps(), _CMP_NEQ_UQ), num, den);
    }
    static inline T hsum(Reg x) {
        // _mm512_store_ps requires 64-byte alignment, hence alignas(64).
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, x);
        // Passes Last4::Interleaved, where the 256-bit float form passes Pairs and the 128-bit one
        // Sequential.
        return hsum_f32<16, Last4::Interleaved>(lanes);
    }
};

// Eight doubles per 512-bit register, with the same operations as the float struct.
struct Avx512F64 {
    using T = double;
    using Reg = __m512d;
    static constexpr std::size_t W = 8;
    static inline Reg zero() { return _mm512_setzero_pd(); }
    static inline Reg load(const T* p) { return _mm512_loadu_pd(p); }
    static inline void store(T* p, Reg x) { _mm512_storeu_pd(p, x); }
    static inline Reg add(Reg x, Reg y) { return _mm512_add_pd(x, y); }
    static inline Reg sub(Reg x, Reg y) { return _mm512_sub_pd(x, y); }
    static inline Reg abs(Reg x) { return _mm512_abs_pd(x); }
    static inline Reg madd(Reg x, Reg y, Reg acc) { return _mm512_fmadd_pd(x, y, acc); }
    static inline Reg div0(Reg num, Reg den) {
        // The same masked division as the float form: a lane whose denominator is exactly zero
        // keeps its numerator.
        return _mm512_mask_div_pd(num, _mm512_cmp_pd_mask(den, _mm512_setzero_pd(), _CMP_NEQ_UQ), num, den);
    }
    static inline T hsum(Reg x) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, x);
        return hsum_f64<8>(lanes);
    }
};

}  // namespace
}  // namespace quorvex::distance::detail

// As in the AVX2 file, both structs get the plain and wide forms. On non-x86 targets, the #else
// branch defines the same avx512_impl names from OneLaneF32 and OneLaneF64.
QV_DEFINE_FORMS(avx512_impl, Avx512F32)
QV_DEFINE_FORMS(avx512_impl, Avx512F64)
QV_DEFINE_WIDE_FORMS(avx512_impl, Avx512F32)
QV_DEFINE_WIDE_FORMS(avx512_impl, Avx512F64)

#pragma GCC pop_options

#else

#include "distance/kernel_skeleton.h"

QV_DEFINE_FORMS(avx512_impl, OneLaneF32)
QV_DEFINE_FORMS(avx512_impl, OneLaneF64)
QV_DEFINE_WIDE_FORMS(avx512_impl, OneLaneF32)
QV_DEFINE_WIDE_FORMS(avx512_impl, OneLaneF64)

#endif
