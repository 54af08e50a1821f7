// The common skeleton of the vector forms, written once over a lane type V.
// Included by each instruction-set file after its target selection, so the
// instances are compiled for that instruction set. V provides: T, Reg, W,
// zero, load, store, add, sub, abs, madd(x, y, acc) (x*y + acc, fused or
// not) and hsum (horizontal sum in the form's own order); the AVX lane types
// also div0(num, den): num / den, with a zero where den is 0.
#pragma once

#include <cstddef>

#include "distance/kernel_forms.h"

namespace quorvex::distance::detail {
namespace {

// Builds every distance and vector form from the lane primitives of V, so one body serves each
// instruction-set instance and the one-lane instance. Each reduction passes its vector sum and the
// first unprocessed index to a tail from kernel_forms.h, which finishes element by element.
template <class V>
struct Forms {
    using T = typename V::T;
    using Reg = typename V::Reg;
    static constexpr std::size_t W = V::W;

    // Subtracts first, then multiply-adds d with itself, so whether the square is fused follows
    // V::madd.
    static inline Reg sq_term(Reg x, Reg y, Reg acc) {
        const Reg d = V::sub(x, y);
        return V::madd(d, d, acc);
    }
    // Adds the absolute difference to the accumulator with no multiply, so V::madd plays no part.
    static inline Reg abs_term(Reg x, Reg y, Reg acc) { return V::add(acc, V::abs(V::sub(x, y))); }
    static inline Reg dot_term(Reg x, Reg y, Reg acc) { return V::madd(x, y, acc); }

    // Four accumulators, leftover registers into accumulator 0.
    template <Reg (*Term)(Reg, Reg, Reg)>
    static inline T four_acc(const T* a, const T* b, std::size_t n, std::size_t& i) {
        // Four independent accumulators let consecutive register blocks add without waiting on one
        // another; combining them as (a0 + a1) + (a2 + a3) and then hsum fixes the rounding for a
        // given n and W.
        Reg a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
        // i is an out-parameter: on return it is the first index not yet summed, which the caller
        // passes to its tail.
        i = 0;
        for (; i + 4 * W <= n; i += 4 * W) {
            a0 = Term(V::load(a + i), V::load(b + i), a0);
            a1 = Term(V::load(a + i + W), V::load(b + i + W), a1);
            a2 = Term(V::load(a + i + 2 * W), V::load(b + i + 2 * W), a2);
            a3 = Term(V::load(a + i + 3 * W), V::load(b + i + 3 * W), a3);
        }
        // Leftover whole registers all go into a0. With W = 8 and n = 45, the main loop covers
        // 0..31, this loop 32..39, and i = 40 leaves 40..44 for the tail.
        for (; i + W <= n; i += W) a0 = Term(V::load(a + i), V::load(b + i), a0);
        return V::hsum(V::add(V::add(a0, a1), V::add(a2, a3)));
    }

    template <Reg (*Term)(Reg, Reg, Reg)>
    static inline T one_acc(const T* a, const T* b, std::size_t n, std::size_t& i) {
        // Single-accumulator variant used by manhattan and l2_norm; its additions run in a
        // different order from four_acc, so its sums need not match a four-accumulator sum bit for
        // bit.
        Reg a0 = V::zero();
        i = 0;
        for (; i + W <= n; i += W) a0 = Term(V::load(a + i), V::load(b + i), a0);
        return V::hsum(a0);
    }

    static T dot(const T* a, const T* b, std::size_t n) {
        std::size_t i;
        const T s = four_acc<dot_term>(a, b, n, i);
        return tail_dot(a, b, i, n, s);
    }
    static T squared_euclidean(const T* a, const T* b, std::size_t n) {
        std::size_t i;
        const T s = four_acc<sq_term>(a, b, n, i);
        return tail_squared_euclidean(a, b, i, n, s);
    }
    static T manhattan(const T* a, const T* b, std::size_t n) {
        std::size_t i;
        const T s = one_acc<abs_term>(a, b, n, i);
        return tail_manhattan(a, b, i, n, s);
    }
    static T l2_norm(const T* a, std::size_t n) {
        std::size_t i;
        // Reuses the dot term with a as both operands; the tail adds the remaining squares and
        // takes the square root.
        const T s = one_acc<dot_term>(a, a, n, i);
        return tail_l2_norm(a, i, n, s);
    }
    static void add_assign(T* dst, const T* src, std::size_t n) {
        std::size_t i = 0;
        for (; i + W <= n; i += W) V::store(dst + i, V::add(V::load(dst + i), V::load(src + i)));
        // Element-wise, so no accumulation order applies; this loop handles the last n mod W
        // elements.
        for (; i < n; ++i) dst[i] = dst[i] + src[i];
    }

    // One accumulator of |a_i|.
    static T l1_norm(const T* a, std::size_t n) {
        Reg a0 = V::zero();
        std::size_t i = 0;
        for (; i + W <= n; i += W) a0 = V::add(a0, V::abs(V::load(a + i)));
        return tail_l1_norm(a, i, n, V::hsum(a0));
    }
    // One accumulator of |a_i - b_i| / (|a_i| + |b_i|); a zero denominator
    // (a_i and b_i both zero) gives a zero term.
    static T canberra(const T* a, const T* b, std::size_t n) {
        Reg a0 = V::zero();
        std::size_t i = 0;
        for (; i + W <= n; i += W) {
            const Reg x = V::load(a + i), y = V::load(b + i);
            const Reg num = V::abs(V::sub(x, y));
            const Reg den = V::add(V::abs(x), V::abs(y));
            // div0 gives a zero term where both inputs are zero, matching the tail, which skips
            // those terms.
            a0 = V::add(a0, V::div0(num, den));
        }
        return tail_canberra(a, b, i, n, V::hsum(a0));
    }
    static void vector_add(const T* a, const T* b, T* out, std::size_t n) {
        std::size_t i = 0;
        for (; i + W <= n; i += W) V::store(out + i, V::add(V::load(a + i), V::load(b + i)));
        for (; i < n; ++i) out[i] = a[i] + b[i];
    }
    static void vector_sub(const T* a, const T* b, T* out, std::size_t n) {
        std::size_t i = 0;
        for (; i + W <= n; i += W) V::store(out + i, V::sub(V::load(a + i), V::load(b + i)));
        for (; i < n; ++i) out[i] = a[i] - b[i];
    }

    // Compares one query with four rows: each query register is loaded once and shared by the four
    // terms, with one accumulator per row and no further unrolling. Returns the first index left
    // for the tails.
    template <Reg (*Term)(Reg, Reg, Reg)>
    static inline std::size_t x4(const T* q, const T* r0, const T* r1, const T* r2, const T* r3, std::size_t n,
                                 T* out) {
        Reg a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
        std::size_t i = 0;
        for (; i + W <= n; i += W) {
            const Reg x = V::load(q + i);
            a0 = Term(x, V::load(r0 + i), a0);
            a1 = Term(x, V::load(r1 + i), a1);
            a2 = Term(x, V::load(r2 + i), a2);
            a3 = Term(x, V::load(r3 + i), a3);
        }
        // Each row's sum is reduced separately; the three x4 forms then add their rows' tails from
        // the same index.
        out[0] = V::hsum(a0);
        out[1] = V::hsum(a1);
        out[2] = V::hsum(a2);
        out[3] = V::hsum(a3);
        return i;
    }
    static void dot_x4(const T* q, const T* r0, const T* r1, const T* r2, const T* r3, std::size_t n, T* out) {
        const std::size_t i = x4<dot_term>(q, r0, r1, r2, r3, n, out);
        out[0] = tail_dot(q, r0, i, n, out[0]);
        out[1] = tail_dot(q, r1, i, n, out[1]);
        out[2] = tail_dot(q, r2, i, n, out[2]);
        out[3] = tail_dot(q, r3, i, n, out[3]);
    }
    static void squared_euclidean_x4(const T* q, const T* r0, const T* r1, const T* r2, const T* r3,
                                     std::size_t n, T* out) {
        const std::size_t i = x4<sq_term>(q, r0, r1, r2, r3, n, out);
        out[0] = tail_squared_euclidean(q, r0, i, n, out[0]);
        out[1] = tail_squared_euclidean(q, r1, i, n, out[1]);
        out[2] = tail_squared_euclidean(q, r2, i, n, out[2]);
        out[3] = tail_squared_euclidean(q, r3, i, n, out[3]);
    }
    static void manhattan_x4(const T* q, const T* r0, const T* r1, const T* r2, const T* r3, std::size_t n,
                             T* out) {
        const std::size_t i = x4<abs_term>(q, r0, r1, r2, r3, n, out);
        out[0] = tail_manhattan(q, r0, i, n, out[0]);
        out[1] = tail_manhattan(q, r1, i, n, out[1]);
        out[2] = tail_manhattan(q, r2, i, n, out[2]);
        out[3] = tail_manhattan(q, r3, i, n, out[3]);
    }
};

// Horizontal sums. f32: fold halves down to four lanes, then the form's own
// order for the last four; f64: fold down to two lanes, then x0 + x1.
enum class Last4 { Sequential, Pairs, Interleaved };

template <std::size_t W, Last4 order>
inline float hsum_f32(float* x) {
    for (std::size_t w = W; w > 4; w /= 2)
        for (std::size_t j = 0; j < w / 2; ++j) x[j] = x[j] + x[j + w / 2];
    // Sequential, Pairs and Interleaved differ only in how the last four additions are grouped,
    // which changes the rounding but not the exact sum.
    if (order == Last4::Sequential) return ((x[0] + x[1]) + x[2]) + x[3];
    if (order == Last4::Pairs) return (x[0] + x[1]) + (x[2] + x[3]);
    return (x[0] + x[2]) + (x[1] + x[3]);
}

template <std::size_t W>
inline double hsum_f64(double* x) {
    // The same in-place folding down to two lanes: W = 8 takes two passes, W = 4 one and W = 2
    // none.
    for (std::size_t w = W; w > 2; w /= 2)
        for (std::size_t j = 0; j < w / 2; ++j) x[j] = x[j] + x[j + w / 2];
    return x[0] + x[1];
}

// One lane: the forms of a platform without vector registers.
template <class F>
struct OneLane {
    using T = F;
    using Reg = F;
    // With W = 1 each loop of Forms advances one element, so four_acc spreads elements round-robin
    // over four scalars, puts the rest into a0, and the tails receive i = n and add nothing.
    static constexpr std::size_t W = 1;
    static inline Reg zero() { return F(0); }
    static inline Reg load(const T* p) { return *p; }
    static inline void store(T* p, Reg x) { *p = x; }
    static inline Reg add(Reg x, Reg y) { return x + y; }
    static inline Reg sub(Reg x, Reg y) { return x - y; }
    // A comparison form: -0.0 comes back as -0.0, and NaN passes through unchanged.
    static inline Reg abs(Reg x) { return x < F(0) ? -x : x; }
    // Written as a product and then a sum; whether the compiler fuses them depends on the settings
    // of the including file.
    static inline Reg madd(Reg x, Reg y, Reg acc) { return acc + x * y; }
    // Returns num where den is 0; in canberra num is |x - y|, which is 0 whenever |x| + |y| is 0,
    // so the term is zero as in the vector forms.
    static inline Reg div0(Reg num, Reg den) { return den == F(0) ? num : num / den; }
    static inline T hsum(Reg x) { return x; }
};
using OneLaneF32 = OneLane<float>;
using OneLaneF64 = OneLane<double>;

}  // namespace
}  // namespace quorvex::distance::detail

// Defines the named forms of one instruction set `isa` for the lane type V
// (float or double).
#define QV_DEFINE_FORMS(isa, V)                                                                            \
    namespace quorvex::distance::detail {                                                                  \
    using V##_T = V::T;                                                                                    \
    V##_T dot_##isa(const V##_T* a, const V##_T* b, std::size_t n) { return Forms<V>::dot(a, b, n); }       \
    V##_T squared_euclidean_##isa(const V##_T* a, const V##_T* b, std::size_t n) {                         \
        return Forms<V>::squared_euclidean(a, b, n);                                                       \
    }                                                                                                      \
    V##_T manhattan_##isa(const V##_T* a, const V##_T* b, std::size_t n) {                                 \
        return Forms<V>::manhattan(a, b, n);                                                               \
    }                                                                                                      \
    V##_T l2_norm_##isa(const V##_T* a, std::size_t n) { return Forms<V>::l2_norm(a, n); }                  \
    void add_assign_##isa(V##_T* d, const V##_T* s, std::size_t n) { Forms<V>::add_assign(d, s, n); }       \
    void dot_x4_##isa(const V##_T* q, const V##_T* r0, const V##_T* r1, const V##_T* r2, const V##_T* r3,   \
                      std::size_t n, V##_T* out) {                                                         \
        Forms<V>::dot_x4(q, r0, r1, r2, r3, n, out);                                                       \
    }                                                                                                      \
    void squared_euclidean_x4_##isa(const V##_T* q, const V##_T* r0, const V##_T* r1, const V##_T* r2,     \
                                    const V##_T* r3, std::size_t n, V##_T* out) {                          \
        Forms<V>::squared_euclidean_x4(q, r0, r1, r2, r3, n, out);                                         \
    }                                                                                                      \
    void manhattan_x4_##isa(const V##_T* q, const V##_T* r0, const V##_T* r1, const V##_T* r2,             \
                            const V##_T* r3, std::size_t n, V##_T* out) {                                  \
        Forms<V>::manhattan_x4(q, r0, r1, r2, r3, n, out);                                                 \
    }                                                                                                      \
    }

// Defines the forms that only the AVX instruction sets have.
#define QV_DEFINE_WIDE_FORMS(isa, V)                                                                       \
    namespace quorvex::distance::detail {                                                                  \
    V##_T canberra_##isa(const V##_T* a, const V##_T* b, std::size_t n) { return Forms<V>::canberra(a, b, n); } \
    V##_T l1_norm_##isa(const V##_T* a, std::size_t n) { return Forms<V>::l1_norm(a, n); }                  \
    void vector_add_##isa(const V##_T* a, const V##_T* b, V##_T* out, std::size_t n) {                     \
        Forms<V>::vector_add(a, b, out, n);                                                                \
    }                                                                                                      \
    void vector_sub_##isa(const V##_T* a, const V##_T* b, V##_T* out, std::size_t n) {                     \
        Forms<V>::vector_sub(a, b, out, n);                                                                \
    }                                                                                                      \
    }
