// Internal declarations shared by the kernel files: the per-level forms and
// the element-by-element tails (compiled without fused multiply-add).
#pragma once

#include <cstddef>

namespace quorvex::distance::detail {

// s + term_i for i in [i, n), each term rounded before the addition.
#define QV_DECLARE_TAILS(T)                                                                \
    T tail_dot(const T* a, const T* b, std::size_t i, std::size_t n, T s);                 \
    T tail_squared_euclidean(const T* a, const T* b, std::size_t i, std::size_t n, T s);   \
    T tail_manhattan(const T* a, const T* b, std::size_t i, std::size_t n, T s);           \
    /* square root of s + a_i^2 over the tail */                                           \
    T tail_l2_norm(const T* a, std::size_t i, std::size_t n, T s);                         \
    T tail_l1_norm(const T* a, std::size_t i, std::size_t n, T s);                         \
    /* terms whose denominator |a_i| + |b_i| is not above 0 are skipped */                 \
    T tail_canberra(const T* a, const T* b, std::size_t i, std::size_t n, T s);
QV_DECLARE_TAILS(float)
QV_DECLARE_TAILS(double)
#undef QV_DECLARE_TAILS

#define QV_DECLARE_FORMS_T(isa, T)                                                                  \
    T dot_##isa(const T* a, const T* b, std::size_t n);                                              \
    T squared_euclidean_##isa(const T* a, const T* b, std::size_t n);                                \
    T manhattan_##isa(const T* a, const T* b, std::size_t n);                                        \
    T l2_norm_##isa(const T* a, std::size_t n);                                                      \
    void add_assign_##isa(T* dst, const T* src, std::size_t n);                                      \
    void dot_x4_##isa(const T* q, const T* r0, const T* r1, const T* r2, const T* r3, std::size_t n, T* out); \
    void squared_euclidean_x4_##isa(const T* q, const T* r0, const T* r1, const T* r2, const T* r3,  \
                                    std::size_t n, T* out);                                          \
    void manhattan_x4_##isa(const T* q, const T* r0, const T* r1, const T* r2, const T* r3, std::size_t n, T* out);
#define QV_DECLARE_FORMS(isa) QV_DECLARE_FORMS_T(isa, float) QV_DECLARE_FORMS_T(isa, double)

QV_DECLARE_FORMS(sse)
QV_DECLARE_FORMS(avx2_impl)
QV_DECLARE_FORMS(avx512_impl)

// Forms that only the AVX instruction sets have (no dispatched operation).
#define QV_DECLARE_WIDE_FORMS_T(isa, T)                                          \
    T canberra_##isa(const T* a, const T* b, std::size_t n);                     \
    T l1_norm_##isa(const T* a, std::size_t n);                                  \
    void vector_add_##isa(const T* a, const T* b, T* out, std::size_t n);        \
    void vector_sub_##isa(const T* a, const T* b, T* out, std::size_t n);
#define QV_DECLARE_WIDE_FORMS(isa) QV_DECLARE_WIDE_FORMS_T(isa, float) QV_DECLARE_WIDE_FORMS_T(isa, double)

QV_DECLARE_WIDE_FORMS(avx2_impl)
QV_DECLARE_WIDE_FORMS(avx512_impl)

#undef QV_DECLARE_WIDE_FORMS
#undef QV_DECLARE_WIDE_FORMS_T
#undef QV_DECLARE_FORMS
#undef QV_DECLARE_FORMS_T

}  // namespace quorvex::distance::detail
