// Small data sets with known clusters for the clustering tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace cluster_test {

struct Blobs {
    std::vector<float> x;  // n x d row-major
    std::vector<std::uint64_t> truth;
    std::size_t n, d;
};

// `k` Gaussian blobs (sd `sd`) with centres drawn from N(0, spread^2). When
// `separated`, centres are redrawn until every two lie 12 sd apart per
// dimension's worth of noise, so the blobs cannot overlap.
inline Blobs make_blobs(std::size_t n, std::size_t d, std::size_t k, double sd, std::uint32_t seed,
                        double spread = 20.0, bool separated = true) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::vector<double> centres(k * d);
    const double gap = 12.0 * sd * std::sqrt(double(d < 2 ? 2 : d) / 2.0) + 6.0 * sd;
    for (int attempt = 0;; ++attempt) {
        for (auto& c : centres) c = spread * z(rng);
        bool ok = true;
        for (std::size_t a = 0; separated && a < k; ++a)
            for (std::size_t b = a + 1; b < k; ++b) {
                double s = 0;
                for (std::size_t j = 0; j < d; ++j) s += (centres[a * d + j] - centres[b * d + j]) * (centres[a * d + j] - centres[b * d + j]);
                if (std::sqrt(s) < gap) ok = false;
            }
        if (ok || attempt > 1000) break;
    }
    Blobs b{std::vector<float>(n * d), std::vector<std::uint64_t>(n), n, d};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = i % k;
        b.truth[i] = c;
        for (std::size_t j = 0; j < d; ++j) b.x[i * d + j] = static_cast<float>(centres[c * d + j] + sd * z(rng));
    }
    return b;
}

// Adjusted Rand index written out plainly (reference for the tests).
inline double ari(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, double> pairs;
    std::map<std::uint64_t, double> ra, rb;
    for (std::size_t i = 0; i < a.size(); ++i) {
        pairs[{a[i], b[i]}] += 1;
        ra[a[i]] += 1;
        rb[b[i]] += 1;
    }
    auto c2 = [](double v) { return v * (v - 1) / 2; };
    double idx = 0, sa = 0, sb = 0;
    for (auto& p : pairs) idx += c2(p.second);
    for (auto& p : ra) sa += c2(p.second);
    for (auto& p : rb) sb += c2(p.second);
    const double total = c2(static_cast<double>(a.size()));
    const double expected = sa * sb / total;
    const double mx = (sa + sb) / 2;
    if (mx == expected) return 1.0;
    return (idx - expected) / (mx - expected);
}

template <class T>
double sq_dist(const T* a, const T* b, std::size_t d) {
    double s = 0;
    for (std::size_t j = 0; j < d; ++j) {
        const double t = double(a[j]) - double(b[j]);
        s += t * t;
    }
    return s;
}

}  // namespace cluster_test
