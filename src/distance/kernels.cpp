// Scalar forms, element-by-element tails and the level dispatch of the
// distance kernels. This file is compiled for the baseline instruction set,
// and multiply-add contraction is switched off so the scalar forms and the
// tails round every product before adding it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "distance/kernels.h"

#include <cmath>

#include "distance/kernel_forms.h"

namespace quorvex::distance {

namespace detail {
namespace {

// Starts from the vector part s at index i and stores each product in a named temporary before
// adding it; with contraction off, the product is rounded before the addition.
template <class T>
T tail_dot_impl(const T* a, const T* b, std::size_t i, std::size_t n, T s) {
    for (; i < n; ++i) {
        const T t = a[i] * b[i];
        s = s + t;
    }
    return s;
}

template <class T>
T tail_sq_impl(const T* a, const T* b, std::size_t i, std::size_t n, T s) {
    // The difference is rounded, then squared and rounded, then added.
    for (; i < n; ++i) {
        const T d = a[i] - b[i];
        const T t = d * d;
        s = s + t;
    }
    return s;
}

template <class T>
T tail_abs_impl(const T* a, const T* b, std::size_t i, std::size_t n, T s) {
    // There is no product, so only the order of additions fixes the result; fabs also turns a -0.0
    // difference into +0.0.
    for (; i < n; ++i) s = s + std::fabs(a[i] - b[i]);
    return s;
}

template <class T>
T tail_l2_impl(const T* a, std::size_t i, std::size_t n, T s) {
    for (; i < n; ++i) {
        const T t = a[i] * a[i];
        s = s + t;
    }
    // The square root is taken here, so the vector forms pass in a sum of squares and the caller
    // receives the norm; with n = 0 and s = 0 the result is 0.
    return std::sqrt(s);
}

template <class T>
T tail_l1_impl(const T* a, std::size_t i, std::size_t n, T s) {
    for (; i < n; ++i) s = s + std::fabs(a[i]);
    return s;
}

template <class T>
T tail_canberra_impl(const T* a, const T* b, std::size_t i, std::size_t n, T s) {
    for (; i < n; ++i) {
        const T den = std::fabs(a[i]) + std::fabs(b[i]);
        // Terms with a zero denominator are skipped, which gives the same sum as adding zero; a
        // NaN input makes den NaN, so den > 0 is false and that term is skipped as well.
        if (den > T(0)) s = s + std::fabs(a[i] - b[i]) / den;
    }
    return s;
}

}  // namespace

// noinline keeps each tail as one out-of-line body compiled with this file's settings, including
// where the dispatchers below call it directly.
#define QV_DEFINE_TAILS(T)                                                                                  \
    __attribute__((noinline)) T tail_dot(const T* a, const T* b, std::size_t i, std::size_t n, T s) {        \
        return tail_dot_impl(a, b, i, n, s);                                                                \
    }                                                                                                       \
    __attribute__((noinline)) T tail_squared_euclidean(const T* a, const T* b, std::size_t i, std::size_t n, \
                                                       T s) {                                               \
        return tail_sq_impl(a, b, i, n, s);                                                                 \
    }                                                                                                       \
    __attribute__((noinline)) T tail_manhattan(const T* a, const T* b, std::size_t i, std::size_t n, T s) {  \
        return tail_abs_impl(a, b, i, n, s);                                                                \
    }                                                                                                       \
    __attribute__((noinline)) T tail_l2_norm(const T* a, std::size_t i, std::size_t n, T s) {                \
        return tail_l2_impl(a, i, n, s);                                                                    \
    }                                                                                                       \
    __attribute__((noinline)) T tail_l1_norm(const T* a, std::size_t i, std::size_t n, T s) {                \
        return tail_l1_impl(a, i, n, s);                                                                    \
    }                                                                                                       \
    __attribute__((noinline)) T tail_canberra(const T* a, const T* b, std::size_t i, std::size_t n, T s) {   \
        return tail_canberra_impl(a, b, i, n, s);                                                           \
    }
QV_DEFINE_TAILS(float)
QV_DEFINE_TAILS(double)
#undef QV_DEFINE_TAILS

}  // namespace detail

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Fixed at compile time; on other architectures every dispatcher below runs its scalar path.
constexpr bool kHasX86 = true;
#else
constexpr bool kHasX86 = false;
#endif

// Level to form: 0 scalar, 1 SSE, 2 AVX2, 3 AVX-512 (non-x86 builds run the
// scalar form everywhere).
inline int form_of(SimdLevel level) { return kHasX86 ? static_cast<int>(level) : 0; }

}  // namespace


template <class T>
T dot_at(SimdLevel level, const T* a, const T* b, std::size_t n) {
    switch (form_of(level)) {
        case 1: return detail::dot_sse(a, b, n);
        case 2: return detail::dot_avx2_impl(a, b, n);
        case 3: return detail::dot_avx512_impl(a, b, n);
        default: return detail::tail_dot(a, b, 0, n, T(-0.0));
    }
}

template <class T>
T squared_euclidean_at(SimdLevel level, const T* a, const T* b, std::size_t n) {
    switch (form_of(level)) {
        case 1: return detail::squared_euclidean_sse(a, b, n);
        case 2: return detail::squared_euclidean_avx2_impl(a, b, n);
        case 3: return detail::squared_euclidean_avx512_impl(a, b, n);
        default: return detail::tail_squared_euclidean(a, b, 0, n, T(-0.0));
    }
}

template <class T>
T manhattan_at(SimdLevel level, const T* a, const T* b, std::size_t n) {
    // Non-x86 builds take the scalar tail from +0. On x86, levels 0 and 1 both reach the SSE form,
    // so level 0 runs no scalar Manhattan here.
    if (!kHasX86) return detail::tail_manhattan(a, b, 0, n, T(0));
    switch (form_of(level)) {
        case 2: return detail::manhattan_avx2_impl(a, b, n);
        case 3: return detail::manhattan_avx512_impl(a, b, n);
        default: return detail::manhattan_sse(a, b, n);  // no scalar form
    }
}

template <class T>
T l2_norm_at(SimdLevel level, const T* a, std::size_t n) {
    switch (form_of(level)) {
        case 1: return detail::l2_norm_sse(a, n);
        case 2: return detail::l2_norm_avx2_impl(a, n);
        case 3: return detail::l2_norm_avx512_impl(a, n);
        // Starts from +0 rather than -0.0, so an empty vector has norm sqrt(+0) = +0.
        default: return detail::tail_l2_norm(a, 0, n, T(0));
    }
}

template <class T>
void add_assign_at(SimdLevel level, T* dst, const T* src, std::size_t n) {
    switch (form_of(level)) {
        case 1: detail::add_assign_sse(dst, src, n); return;
        case 2: detail::add_assign_avx2_impl(dst, src, n); return;
        case 3: detail::add_assign_avx512_impl(dst, src, n); return;
        default:
            // The scalar path adds element by element into dst in place.
            for (std::size_t i = 0; i < n; ++i) dst[i] = dst[i] + src[i];
    }
}

template <class T>
std::array<T, 4> dot_x4_at(SimdLevel level, const T* q, const Rows4<T>& r, std::size_t n) {
    // out starts zeroed, and each case overwrites all four entries.
    std::array<T, 4> out{};
    switch (form_of(level)) {
        case 1: detail::dot_x4_sse(q, r[0], r[1], r[2], r[3], n, out.data()); break;
        // Levels 2 and 3 both run the AVX2 four-row form.
        case 2:
        case 3: detail::dot_x4_avx2_impl(q, r[0], r[1], r[2], r[3], n, out.data()); break;
        default:
            // Without a vector form, each of the four rows is summed on its own by the scalar
            // tail, starting from -0.0.
            for (int j = 0; j < 4; ++j) out[j] = detail::tail_dot(q, r[j], 0, n, T(-0.0));
    }
    return out;
}

template <class T>
std::array<T, 4> squared_euclidean_x4_at(SimdLevel level, const T* q, const Rows4<T>& r, std::size_t n) {
    std::array<T, 4> out{};
    switch (form_of(level)) {
        case 1: detail::squared_euclidean_x4_sse(q, r[0], r[1], r[2], r[3], n, out.data()); break;
        case 2:
        case 3: detail::squared_euclidean_x4_avx2_impl(q, r[0], r[1], r[2], r[3], n, out.data()); break;
        default:
            for (int j = 0; j < 4; ++j) out[j] = detail::tail_squared_euclidean(q, r[j], 0, n, T(-0.0));
    }
    return out;
}

template <class T>
std::array<T, 4> manhattan_x4_at(SimdLevel level, const T* q, const Rows4<T>& r, std::size_t n) {
    std::array<T, 4> out{};
    switch (form_of(level)) {
        case 1: detail::manhattan_x4_sse(q, r[0], r[1], r[2], r[3], n, out.data()); break;
        case 2:
        case 3: detail::manhattan_x4_avx2_impl(q, r[0], r[1], r[2], r[3], n, out.data()); break;
        default:
            // Starts from -0.0; the |a - b| terms are never negative, so for n of 1 or more the
            // sum equals one started from +0.
            for (int j = 0; j < 4; ++j) out[j] = detail::tail_manhattan(q, r[j], 0, n, T(-0.0));
    }
    return out;
}

namespace {

// A new vector of n elements filled by an element-wise form.
template <class T>
std::vector<T> new_vector(void (*form)(const T*, const T*, T*, std::size_t), const T* a, const T* b, std::size_t n) {
    // Allocates the value-initialised n-element result and lets the form overwrite it.
    std::vector<T> out(n);
    form(a, b, out.data(), n);
    return out;
}

}  // namespace

// The named forms of one instruction set.
#define QV_DEFINE_NAMED_FORMS(isa)                                                                    \
    template <class T>                                                                                \
    T l2_norm_##isa(const T* a, std::size_t n) {                                                      \
        return detail::l2_norm_##isa##_impl(a, n);                                                    \
    }                                                                                                 \
    template <class T>                                                                                \
    T dot_##isa(const T* a, const T* b, std::size_t n) {                                              \
        return detail::dot_##isa##_impl(a, b, n);                                                     \
    }                                                                                                 \
    template <class T>                                                                                \
    T canberra_##isa(const T* a, const T* b, std::size_t n) {                                         \
        return detail::canberra_##isa##_impl(a, b, n);                                                \
    }                                                                                                 \
    template <class T>                                                                                \
    T l1_norm_##isa(const T* a, std::size_t n) {                                                      \
        return detail::l1_norm_##isa##_impl(a, n);                                                    \
    }                                                                                                 \
    template <class T>                                                                                \
    std::vector<T> vector_add_##isa(const T* a, const T* b, std::size_t n) {                          \
        return new_vector<T>(detail::vector_add_##isa##_impl, a, b, n);                               \
    }                                                                                                 \
    template <class T>                                                                                \
    std::vector<T> vector_sub_##isa(const T* a, const T* b, std::size_t n) {                          \
        return new_vector<T>(detail::vector_sub_##isa##_impl, a, b, n);                               \
    }
// Each named form is a template wrapper that forwards to the detail _impl function of that
// instruction set; the vector add and sub forms return a new vector through new_vector, and
// QV_INSTANTIATE below instantiates them for float and double.
QV_DEFINE_NAMED_FORMS(avx2)
QV_DEFINE_NAMED_FORMS(avx512)
#undef QV_DEFINE_NAMED_FORMS

#define QV_INSTANTIATE(T)                                                                              \
    template T dot_at<T>(SimdLevel, const T*, const T*, std::size_t);                                  \
    template T squared_euclidean_at<T>(SimdLevel, const T*, const T*, std::size_t);                    \
    template T manhattan_at<T>(SimdLevel, const T*, const T*, std::size_t);                            \
    template T l2_norm_at<T>(SimdLevel, const T*, std::size_t);                                        \
    template void add_assign_at<T>(SimdLevel, T*, const T*, std::size_t);                              \
    template std::array<T, 4> dot_x4_at<T>(SimdLevel, const T*, const Rows4<T>&, std::size_t);         \
    template std::array<T, 4> squared_euclidean_x4_at<T>(SimdLevel, const T*, const Rows4<T>&, std::size_t); \
    template std::array<T, 4> manhattan_x4_at<T>(SimdLevel, const T*, const Rows4<T>&, std::size_t);   \
    template T l2_norm_avx2<T>(const T*, std::size_t);                                                 \
    template T l2_norm_avx512<T>(const T*, std::size_t);                                               \
    template T dot_avx2<T>(const T*, const T*, std::size_t);                                           \
    template T dot_avx512<T>(const T*, const T*, std::size_t);                                         \
    template T canberra_avx2<T>(const T*, const T*, std::size_t);                                      \
    template T canberra_avx512<T>(const T*, const T*, std::size_t);                                    \
    template T l1_norm_avx2<T>(const T*, std::size_t);                                                 \
    template T l1_norm_avx512<T>(const T*, std::size_t);                                               \
    template std::vector<T> vector_add_avx2<T>(const T*, const T*, std::size_t);                       \
    template std::vector<T> vector_add_avx512<T>(const T*, const T*, std::size_t);                     \
    template std::vector<T> vector_sub_avx2<T>(const T*, const T*, std::size_t);                       \
    template std::vector<T> vector_sub_avx512<T>(const T*, const T*, std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::distance
