// Scalar pieces shared by the vector forms of the statistics kernels: the
// element-by-element tails (separate multiply and add, never fused) and the
// last stage of the smallest-difference search. Defined in simd.cpp, which is
// compiled for the baseline instruction set.
#pragma once

#include <cstddef>
#include <utility>

namespace quorvex::stats::simd_tails {

// s plus the terms of elements [i, n), left to right.
float dot(const float* a, const float* b, std::size_t i, std::size_t n, float s);
double dot(const double* a, const double* b, std::size_t i, std::size_t n, double s);
float sum(const float* a, std::size_t i, std::size_t n, float s);
double sum(const double* a, std::size_t i, std::size_t n, double s);
float sum_squares(const float* a, std::size_t i, std::size_t n, float s);
float squared_deviation(const float* a, float x, std::size_t i, std::size_t n, float s);
double squared_deviation(const double* a, double x, std::size_t i, std::size_t n, double s);
double sum_widened(const float* a, std::size_t i, std::size_t n, double s);
double squared_deviation_widened(const float* a, double x, std::size_t i, std::size_t n, double s);
// y[i] += alpha x[i] for [i, n)
void axpy(float* y, const float* x, float alpha, std::size_t i, std::size_t n);
void axpy(double* y, const double* x, double alpha, std::size_t i, std::size_t n);

// Merges the per-lane bests of a vector stage (values and positions held as
// floats) in lane order: a lane replaces the running best when its value is
// smaller, or equal with a smaller position. A position becomes an integer
// by truncation (negative or NaN gives 0). Then scans the tail [i, n),
// taking a difference only when strictly smaller.
std::pair<std::size_t, float> argmin_finish(const float* lane_values, const float* lane_positions,
                                            std::size_t lanes, const float* a, const float* b, std::size_t i,
                                            std::size_t n);

}  // namespace quorvex::stats::simd_tails
