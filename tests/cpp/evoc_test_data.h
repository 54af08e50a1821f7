// Fixtures of the EVoC layout tests: separated Gaussian blobs, their
// symmetric 15-NN graph with Gaussian weights, and a 1-NN accuracy.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/random.h"
#include "graph/adjacency.h"
#include "graph/coo_matrix.h"

namespace evoc_test {

// Owns the point data; labels[i] is the blob of row i. view is built over rows.data(), so call it
// again after rows is resized.
struct Blobs {
    std::vector<double> rows;  // row-major n x d
    std::vector<std::size_t> labels;
    std::size_t n = 0, d = 0;
    quorvex::core::DenseMatrix<double> view() const {
        return quorvex::core::DenseMatrix<double>::view(rows.data(), n, d, d, 1);
    }
};

// Centres are drawn with spread 12 and each point adds unit normal noise, so the blobs sit far
// apart; rows are assigned round-robin as i % k, so blob sizes differ by at most one.
inline Blobs blobs(std::size_t n, std::size_t d, std::size_t k, std::uint64_t seed) {
    quorvex::core::Xoshiro256pp rng(seed);
    auto normal = [&] {
        // Box-Muller transform: u is one minus a uniform draw, so a draw of 0 gives log(1) rather
        // than log(0).
        const double u = 1.0 - quorvex::core::u53(rng.next_u64());
        const double v = quorvex::core::u53(rng.next_u64());
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    };
    std::vector<double> centres(k * d);
    for (double& c : centres) c = 12.0 * normal();
    Blobs b;
    b.n = n;
    b.d = d;
    b.rows.resize(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = i % k;
        b.labels.push_back(c);
        for (std::size_t j = 0; j < d; ++j) b.rows[i * d + j] = centres[c * d + j] + normal();
    }
    return b;
}

// Squared distance; callers take the root only when they need it.
inline double sq_dist(const double* a, const double* b, std::size_t d) {
    double s = 0;
    for (std::size_t j = 0; j < d; ++j) s += (a[j] - b[j]) * (a[j] - b[j]);
    return s;
}

// Symmetric k-NN graph, weight exp(-d^2 / sigma^2) with sigma the median
// distance to the k-th neighbour, symmetrised by max; each pair stored in
// both directions.
inline quorvex::graph::CooMatrix<double> knn_graph(const Blobs& b, std::size_t k) {
    // Brute-force neighbours need k < n; kth holds each point's distance to its k-th neighbour.
    std::vector<std::vector<std::pair<double, std::size_t>>> nn(b.n);
    std::vector<double> kth(b.n);
    for (std::size_t i = 0; i < b.n; ++i) {
        std::vector<std::pair<double, std::size_t>> all;
        all.reserve(b.n - 1);
        for (std::size_t j = 0; j < b.n; ++j)
            if (j != i) all.emplace_back(sq_dist(&b.rows[i * b.d], &b.rows[j * b.d], b.d), j);
        std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
        nn[i].assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
        kth[i] = std::sqrt(nn[i][k - 1].first);
    }
    std::vector<double> sorted = kth;
    // nth_element at n/2 picks the median (the upper one when n is even); a pair at exactly that
    // distance gets weight exp(-1), about 0.37.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(b.n / 2), sorted.end());
    const double sigma2 = sorted[b.n / 2] * sorted[b.n / 2];
    std::vector<std::vector<std::pair<std::size_t, double>>> w(b.n);
    // Linear scan of row i: a pair seen from both ends keeps the larger weight instead of being
    // stored twice.
    auto put = [&](std::size_t i, std::size_t j, double v) {
        for (auto& [c, x] : w[i])
            if (c == j) {
                x = std::max(x, v);
                return;
            }
        w[i].emplace_back(j, v);
    };
    for (std::size_t i = 0; i < b.n; ++i)
        for (const auto& [d2, j] : nn[i]) {
            const double v = std::exp(-d2 / sigma2);
            put(i, j, v);
            put(j, i, v);
        }
    quorvex::graph::CooMatrix<double> g;
    g.n = b.n;
    for (std::size_t i = 0; i < b.n; ++i)
        for (const auto& [j, v] : w[i]) {
            g.rows.push_back(i);
            g.cols.push_back(j);
            g.values.push_back(v);
        }
    return g;
}

// Leave-one-out 1-NN accuracy of the labels in the given coordinates.
template <class T>
double one_nn_accuracy(const std::vector<std::vector<T>>& y, const std::vector<std::size_t>& labels) {
    // Brute force over all other rows in double precision; among equal distances the first row
    // found decides.
    std::size_t good = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        double best = INFINITY;
        std::size_t arg = i;
        for (std::size_t j = 0; j < y.size(); ++j) {
            if (j == i) continue;
            double s = 0;
            for (std::size_t x = 0; x < y[i].size(); ++x) {
                const double diff = static_cast<double>(y[i][x]) - static_cast<double>(y[j][x]);
                s += diff * diff;
            }
            if (s < best) {
                best = s;
                arg = j;
            }
        }
        good += labels[arg] == labels[i];
    }
    return static_cast<double>(good) / static_cast<double>(y.size());
}

}  // namespace evoc_test
