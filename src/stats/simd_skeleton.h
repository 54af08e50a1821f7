// The plans of the statistics kernels, written once over a lane type and
// included by each instruction-set file after its target switch, so every
// instantiation is compiled for that file's instruction set.
//
// Same-type lane type V: T, Reg, W (lanes), zero, load, store, set1, add,
// sub, fmadd(x, y, acc) = x y + acc, hsum, masked_axpy(y, x, alpha, k).
// Widening lane type V (f32 in, f64 lanes): Reg, W, zero, set1, add, sub,
// load_widened(p, lo, hi) (2 W floats), square_add(d, acc), hsum.
// Argmin lane type V (f32): Reg, Mask, W, load, store, sub, set1, iota, lt,
// eq, mask_and, mask_or, select(mask, if_true, if_false).
//
// Not a standalone header: the including file provides <cstddef>,
// <utility> and stats/simd_tails.h before its target switch.

namespace quorvex::stats::simd_skeleton {

// Four accumulators over blocks of 4 W, merged as ((a0 + a1) + a2) + a3,
// whole vectors into the merged one, horizontal sum, scalar tail.
template <class V, class Step, class Tail>
inline typename V::T reduce(std::size_t n, Step step, Tail tail) {
    using Reg = typename V::Reg;
    constexpr std::size_t W = V::W;
    Reg a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
    std::size_t i = 0;
    for (; i + 4 * W <= n; i += 4 * W) {
        a0 = step(a0, i);
        a1 = step(a1, i + W);
        a2 = step(a2, i + 2 * W);
        a3 = step(a3, i + 3 * W);
    }
    Reg acc = V::add(V::add(V::add(a0, a1), a2), a3);
    for (; i + W <= n; i += W) acc = step(acc, i);
    return tail(i, V::hsum(acc));
}

template <class V>
inline typename V::T dot(const typename V::T* a, const typename V::T* b, std::size_t n) {
    return reduce<V>(
        n, [&](typename V::Reg acc, std::size_t i) { return V::fmadd(V::load(a + i), V::load(b + i), acc); },
        [&](std::size_t i, typename V::T s) { return simd_tails::dot(a, b, i, n, s); });
}

template <class V>
inline typename V::T sum(const typename V::T* a, std::size_t n) {
    return reduce<V>(
        n, [&](typename V::Reg acc, std::size_t i) { return V::add(acc, V::load(a + i)); },
        [&](std::size_t i, typename V::T s) { return simd_tails::sum(a, i, n, s); });
}

template <class V>
inline typename V::T sum_squares(const typename V::T* a, std::size_t n) {
    return reduce<V>(
        n,
        [&](typename V::Reg acc, std::size_t i) {
            const typename V::Reg v = V::load(a + i);
            return V::fmadd(v, v, acc);
        },
        [&](std::size_t i, typename V::T s) { return simd_tails::sum_squares(a, i, n, s); });
}

template <class V>
inline typename V::T sum_squared_deviation(const typename V::T* a, typename V::T x, std::size_t n) {
    const typename V::Reg xv = V::set1(x);
    return reduce<V>(
        n,
        [&](typename V::Reg acc, std::size_t i) {
            const typename V::Reg d = V::sub(V::load(a + i), xv);
            return V::fmadd(d, d, acc);
        },
        [&](std::size_t i, typename V::T s) { return simd_tails::squared_deviation(a, x, i, n, s); });
}

// Two full vectors per iteration, then one, then a masked remainder.
template <class V>
inline void axpy(typename V::T* y, const typename V::T* x, typename V::T alpha, std::size_t n) {
    constexpr std::size_t W = V::W;
    const typename V::Reg av = V::set1(alpha);
    std::size_t i = 0;
    for (; i + 2 * W <= n; i += 2 * W) {
        V::store(y + i, V::fmadd(av, V::load(x + i), V::load(y + i)));
        V::store(y + i + W, V::fmadd(av, V::load(x + i + W), V::load(y + i + W)));
    }
    for (; i + W <= n; i += W) V::store(y + i, V::fmadd(av, V::load(x + i), V::load(y + i)));
    if (i < n) V::masked_axpy(y + i, x + i, alpha, n - i);
}

// The widening plan: every step takes two widened vectors (2 W floats), a
// block is four accumulators of two vectors each.
template <class V, class Step, class Tail>
inline double reduce_widened(std::size_t n, Step step, Tail tail) {
    using Reg = typename V::Reg;
    constexpr std::size_t S = 2 * V::W;  // floats per step
    Reg a0 = V::zero(), a1 = V::zero(), a2 = V::zero(), a3 = V::zero();
    std::size_t i = 0;
    for (; i + 4 * S <= n; i += 4 * S) {
        a0 = step(a0, i);
        a1 = step(a1, i + S);
        a2 = step(a2, i + 2 * S);
        a3 = step(a3, i + 3 * S);
    }
    Reg acc = V::add(V::add(V::add(a0, a1), a2), a3);
    for (; i + S <= n; i += S) acc = step(acc, i);
    return tail(i, V::hsum(acc));
}

template <class V>
inline double sum_f32_as_f64(const float* a, std::size_t n) {
    return reduce_widened<V>(
        n,
        [&](typename V::Reg acc, std::size_t i) {
            typename V::Reg lo, hi;
            V::load_widened(a + i, lo, hi);
            return V::add(acc, V::add(lo, hi));
        },
        [&](std::size_t i, double s) { return simd_tails::sum_widened(a, i, n, s); });
}

template <class V>
inline double squared_deviation_f32_as_f64(const float* a, double x, std::size_t n) {
    const typename V::Reg xv = V::set1(x);
    return reduce_widened<V>(
        n,
        [&](typename V::Reg acc, std::size_t i) {
            typename V::Reg lo, hi;
            V::load_widened(a + i, lo, hi);
            lo = V::sub(lo, xv);
            hi = V::sub(hi, xv);
            return V::square_add(hi, V::square_add(lo, acc));
        },
        [&](std::size_t i, double s) { return simd_tails::squared_deviation_widened(a, x, i, n, s); });
}

// One block of fewer than 2^24 elements: positions relative to its start
// are exact as floats.
template <class V>
inline std::pair<std::size_t, float> argmin_block(const float* a, const float* b, std::size_t n) {
    using Reg = typename V::Reg;
    constexpr std::size_t W = V::W;
    const Reg inf = V::set1(__builtin_inff());
    const Reg iota = V::iota();
    Reg val[4] = {inf, inf, inf, inf};
    Reg pos[4];
    for (std::size_t j = 0; j < 4; ++j) pos[j] = V::add(iota, V::set1(static_cast<float>(j * W)));
    std::size_t i = 0;
    for (; i + 4 * W <= n; i += 4 * W) {
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t at = i + j * W;
            const Reg d = V::sub(V::load(a + at), V::load(b + at));
            const auto take = V::lt(d, val[j]);
            val[j] = V::select(take, d, val[j]);
            pos[j] = V::select(take, V::add(iota, V::set1(static_cast<float>(at))), pos[j]);
        }
    }
    Reg bv = val[0], bp = pos[0];
    for (std::size_t j = 1; j < 4; ++j) {
        const auto take = V::mask_or(V::lt(val[j], bv), V::mask_and(V::eq(val[j], bv), V::lt(pos[j], bp)));
        bv = V::select(take, val[j], bv);
        bp = V::select(take, pos[j], bp);
    }
    for (; i + W <= n; i += W) {
        const Reg d = V::sub(V::load(a + i), V::load(b + i));
        const auto take = V::lt(d, bv);
        bv = V::select(take, d, bv);
        bp = V::select(take, V::add(iota, V::set1(static_cast<float>(i))), bp);
    }
    alignas(64) float lane_values[W];
    alignas(64) float lane_positions[W];
    V::store(lane_values, bv);
    V::store(lane_positions, bp);
    return simd_tails::argmin_finish(lane_values, lane_positions, W, a, b, i, n);
}

template <class V>
inline std::pair<std::size_t, float> argmin_difference(const float* a, const float* b, std::size_t n) {
    std::pair<std::size_t, float> best{0, __builtin_inff()};
    for (std::size_t start = 0; start < n; start += simd_forms::kArgminBlock) {
        const std::size_t len = n - start < simd_forms::kArgminBlock ? n - start : simd_forms::kArgminBlock;
        const auto r = argmin_block<V>(a + start, b + start, len);
        if (r.second < best.second) best = {start + r.first, r.second};
    }
    return best;
}

}  // namespace quorvex::stats::simd_skeleton

// Defines the pointer forms of one level from its lane types.
#define QV_STATS_DEFINE_SAME(isa, V)                                                                         \
    namespace quorvex::stats::simd_forms {                                                                   \
    V::T dot_##isa(const V::T* a, const V::T* b, std::size_t n) { return simd_skeleton::dot<V>(a, b, n); }   \
    V::T sum_##isa(const V::T* a, std::size_t n) { return simd_skeleton::sum<V>(a, n); }                     \
    V::T sum_squared_deviation_##isa(const V::T* a, V::T x, std::size_t n) {                                 \
        return simd_skeleton::sum_squared_deviation<V>(a, x, n);                                             \
    }                                                                                                        \
    void axpy_##isa(V::T* y, const V::T* x, V::T alpha, std::size_t n) { simd_skeleton::axpy<V>(y, x, alpha, n); } \
    }
#define QV_STATS_DEFINE_SUM_SQUARES(isa, V)                                                                      \
    namespace quorvex::stats::simd_forms {                                                                       \
    float sum_squares_##isa(const float* a, std::size_t n) { return simd_skeleton::sum_squares<V>(a, n); }       \
    }
#define QV_STATS_DEFINE_WIDENED(isa, VW, VA)                                                                     \
    namespace quorvex::stats::simd_forms {                                                                       \
    double sum_f32_as_f64_##isa(const float* a, std::size_t n) { return simd_skeleton::sum_f32_as_f64<VW>(a, n); } \
    double squared_deviation_f32_as_f64_##isa(const float* a, double x, std::size_t n) {                         \
        return simd_skeleton::squared_deviation_f32_as_f64<VW>(a, x, n);                                         \
    }                                                                                                            \
    std::pair<std::size_t, float> argmin_difference_##isa(const float* a, const float* b, std::size_t n) {      \
        return simd_skeleton::argmin_difference<VA>(a, b, n);                                                    \
    }                                                                                                            \
    }
