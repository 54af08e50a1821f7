// Forms of a vector level on processors without it (non-x86 builds): each
// runs the plain loop, so dispatch code stays the same everywhere.
#pragma once

// Defines every pointer form of the level isa, for both float and double where declared. Each form
// forwards its arguments to the matching _scalar form, so a build gives plain-loop results for
// that level and the declarations in simd.h are still defined. The macro opens its own namespace,
// so it must be expanded at global scope. It must also come after simd.h, which supplies the
// scalar declarations, std::size_t and std::pair.
#define QV_STATS_DEFINE_FALLBACK(isa)                                                                         \
    namespace quorvex::stats::simd_forms {                                                                    \
    float dot_##isa(const float* a, const float* b, std::size_t n) { return dot_scalar(a, b, n); }            \
    double dot_##isa(const double* a, const double* b, std::size_t n) { return dot_scalar(a, b, n); }         \
    float sum_##isa(const float* a, std::size_t n) { return sum_scalar(a, n); }                               \
    double sum_##isa(const double* a, std::size_t n) { return sum_scalar(a, n); }                             \
    float sum_squared_deviation_##isa(const float* a, float x, std::size_t n) {                               \
        return sum_squared_deviation_scalar(a, x, n);                                                         \
    }                                                                                                         \
    double sum_squared_deviation_##isa(const double* a, double x, std::size_t n) {                            \
        return sum_squared_deviation_scalar(a, x, n);                                                         \
    }                                                                                                         \
    void axpy_##isa(float* y, const float* x, float alpha, std::size_t n) { axpy_scalar(y, x, alpha, n); }    \
    void axpy_##isa(double* y, const double* x, double alpha, std::size_t n) { axpy_scalar(y, x, alpha, n); } \
    float sum_squares_##isa(const float* a, std::size_t n) { return sum_squares_scalar(a, n); }               \
    double sum_f32_as_f64_##isa(const float* a, std::size_t n) { return sum_f32_as_f64_scalar(a, n); }        \
    double squared_deviation_f32_as_f64_##isa(const float* a, double x, std::size_t n) {                      \
        return squared_deviation_f32_as_f64_scalar(a, x, n);                                                  \
    }                                                                                                         \
    std::pair<std::size_t, float> argmin_difference_##isa(const float* a, const float* b, std::size_t n) {   \
        return argmin_difference_scalar(a, b, n);                                                             \
    }                                                                                                         \
    }
