// Test data and a brute-force reference for the cluster-based indexes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/knn_result.h"

namespace quorvex::ann::fixtures {

// n x d Gaussian mixture: `centres` well-separated blobs with unit spread.
template <class T>
core::DenseMatrix<T> gaussian_mixture(std::size_t n, std::size_t d, std::size_t centres, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> c(centres * d);
    for (auto& v : c) v = 8.0 * normal(gen);
    core::DenseMatrix<T> m(n, d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) m.at(i, j) = T(c[(i % centres) * d + j] + normal(gen));
    return m;
}

template <class T>
core::DenseMatrix<T> uniform_data(std::size_t n, std::size_t d, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    core::DenseMatrix<T> m(n, d);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) m.at(i, j) = T(u(gen));
    return m;
}

// Distance in double: squared Euclidean, or 1 - cosine similarity (1 when a
// norm is 0).
template <class T>
double reference_distance(const core::DenseMatrix<T>& m, std::size_t a, std::size_t b, core::DistanceMetric metric) {
    double s = 0, na = 0, nb = 0, dot = 0;
    for (std::size_t j = 0; j < m.ncol(); ++j) {
        const double x = m(a, j), y = m(b, j);
        s += (x - y) * (x - y);
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    if (metric == core::DistanceMetric::SquaredEuclidean) return s;
    const double p = std::sqrt(na) * std::sqrt(nb);
    return p > 0 ? 1.0 - dot / p : 1.0;
}

// Exact sorted distances of the min(k, n) nearest points of every point.
template <class T>
std::vector<std::vector<double>> brute_force_distances(const core::DenseMatrix<T>& m, std::size_t k,
                                                       core::DistanceMetric metric) {
    const std::size_t n = m.nrow();
    std::vector<std::vector<double>> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> d(n);
        for (std::size_t j = 0; j < n; ++j) d[j] = reference_distance(m, i, j, metric);
        std::sort(d.begin(), d.end());
        d.resize(std::min(k, n));
        out[i] = d;
    }
    return out;
}

// Share of the true k nearest (by brute force) found in `got`, self excluded
// from neither; ties at the k-th distance count as found.
template <class T>
double recall(const core::DenseMatrix<T>& m, const core::KnnResult<T>& got, std::size_t k,
              core::DistanceMetric metric) {
    const auto truth = brute_force_distances(m, k, metric);
    std::size_t hit = 0, total = 0;
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        const double kth = truth[i].back();
        total += truth[i].size();
        for (std::size_t id : got.indices[i])
            if (reference_distance(m, i, id, metric) <= kth * (1 + 1e-9) + 1e-12) ++hit;
    }
    return double(hit) / double(total);
}

}  // namespace quorvex::ann::fixtures
