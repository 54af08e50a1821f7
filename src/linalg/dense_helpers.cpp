/*
 * Provides three dense f64 helpers: a dot product that fails on mismatched lengths, an in-place
 * normalisation to unit length, and the per-epoch weights of the DREAMS reference term.
 * normalise_vector takes its norm from dot_checked, then divides serially or over fixed chunks on
 * the worker pool. dreams_term_weights is explicitly instantiated for float and double.
 */
#include "linalg/dense_helpers.h"

#include <cmath>
#include <string>

#include "core/fault.h"
#include "core/parallel.h"
#include "distance/kernels.h"

namespace quorvex::linalg {

double dot_checked(const double* a, std::size_t na, const double* b, std::size_t nb) {
    // Both lengths go into the message, so vectors of 3 and 4 entries report "[3, 4]".
    if (na != nb)
        core::fail("Vectors have different lengths: [" + std::to_string(na) + ", " + std::to_string(nb) + "]");
    return distance::dot<double>(a, b, na);
}

double dot_checked(const std::vector<double>& a, const std::vector<double>& b) {
    return dot_checked(a.data(), a.size(), b.data(), b.size());
}

void normalise_vector(std::vector<double>& v) {
    const double norm = std::sqrt(dot_checked(v, v));
    constexpr std::size_t kParallelFrom = 4096;
    constexpr std::size_t kChunk = 4096;
    if (v.size() < kParallelFrom) {
        for (double& x : v) x /= norm;
        return;
    }
    // Each chunk divides only its own range [lo, hi) by the norm, which is computed once
    // beforehand.
    core::parallel_chunks(v.size(), kChunk, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) v[i] /= norm;
    });
}

template <class T>
DreamsTermWeights<T> dreams_term_weights(const T* y, std::size_t n, double reference_norm, T lambda, T alpha) {
    double ss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(y[i]);
        ss += v * v;
    }
    const double l = static_cast<double>(lambda);
    DreamsTermWeights<T> w;
    // The squares are summed in f64 even for float input. For example, y = (3, 4) with
    // reference_norm 10 gives scale 0.5.
    w.scale = static_cast<T>(std::sqrt(ss) / reference_norm);
    w.kl_weight = T(1) - lambda;
    // (l + l) * l is 2 lambda^2. For example, lambda 0.5 and alpha 0.25 give 2 * 0.25 / 0.25 = 2.
    w.reference_weight = static_cast<T>(((l + l) * l) / static_cast<double>(alpha));
    return w;
}

template DreamsTermWeights<float> dreams_term_weights<float>(const float*, std::size_t, double, float, float);
template DreamsTermWeights<double> dreams_term_weights<double>(const double*, std::size_t, double, double, double);

}  // namespace quorvex::linalg
