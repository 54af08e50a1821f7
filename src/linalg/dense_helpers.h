// Small dense vector helpers of the numeric core.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::linalg {

// Dot product of two f64 vectors of equal length (dispatched by instruction
// set). Different lengths are an internal fault.
double dot_checked(const std::vector<double>& a, const std::vector<double>& b);
double dot_checked(const double* a, std::size_t na, const double* b, std::size_t nb);

// v <- v / ||v||. The norm is not checked: a zero vector becomes NaN.
// Runs in parallel from 4096 entries.
void normalise_vector(std::vector<double>& v);

// Per-epoch weights of the reference term of DREAMS.
template <class T>
struct DreamsTermWeights {
    T scale;
    T kl_weight;
    T reference_weight;
};

// scale = sqrt(sum y^2) / reference_norm (sum in f64, in index order),
// kl_weight = 1 - lambda, reference_weight = 2 lambda^2 / alpha (in f64).
template <class T>
DreamsTermWeights<T> dreams_term_weights(const T* y, std::size_t n, double reference_norm, T lambda, T alpha);

}  // namespace quorvex::linalg
