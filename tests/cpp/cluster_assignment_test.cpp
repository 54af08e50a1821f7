/*
 * Checks the assignment kernels against a double-precision brute-force reference. It covers the
 * blocked dot product, point-to-centroid labelling on both internal paths, cosine scoring, tie
 * breaking, the zero-centroid case and the half nearest-centroid distances. Random Gaussian
 * matrices and blob data from the shared test header feed each test. The brute helper supplies the
 * exact nearest label and the best and second-best distances that the assertions compare against.
 * Distances are compared with tolerances for float rounding, while reuse of a workspace must
 * reproduce results bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "cluster/assignment.h"
#include "cluster/gemm.h"
#include "cluster/hamerly.h"
#include "cluster/kmeans_utils.h"
#include "cluster_test_data.h"
#include "core/fault.h"
#include "distance/kernels.h"

using namespace quorvex::cluster;
using cluster_test::sq_dist;

namespace {

// Fills a rows x cols row-major matrix with standard normal draws; the fixed seed makes every
// test's data the same on each run.
std::vector<float> random_matrix(std::size_t rows, std::size_t cols, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> z(0.f, 1.f);
    std::vector<float> v(rows * cols);
    for (auto& x : v) x = z(rng);
    return v;
}

// Exact nearest / second nearest squared distances by brute force (double).
struct Brute {
    // One entry per data row: the index of the nearest centroid, then the best and second-best
    // distances, squared Euclidean or cosine depending on the brute call.
    std::vector<Label> label;
    std::vector<double> best, second;
};
// Scans all k centroids for every row in double precision. Because the comparison is strict, the
// first of several equal distances keeps the label, which matches the lower-index tie rule. With k
// = 0 each label stays 0 and both distances stay infinite.
Brute brute(const std::vector<float>& x, std::size_t n, const std::vector<float>& c, std::size_t k, std::size_t d,
            bool cosine = false) {
    Brute b{std::vector<Label>(n), std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        double best = INFINITY, second = INFINITY;
        Label l = 0;
        for (std::size_t j = 0; j < k; ++j) {
            double v;
            if (cosine) {
                double dp = 0, na = 0, nb = 0;
                for (std::size_t t = 0; t < d; ++t) {
                    dp += double(x[i * d + t]) * c[j * d + t];
                    na += double(x[i * d + t]) * x[i * d + t];
                    nb += double(c[j * d + t]) * c[j * d + t];
                }
                // Cosine distance is 1 minus the cosine of the angle, so identical directions give
                // 0 and opposite ones give 2.
                v = 1 - dp / std::sqrt(na * nb);
            } else {
                v = sq_dist(&x[i * d], &c[j * d], d);
            }
            // A new best demotes the old best to second; distances 4, 1, 3 end with best 1 and
            // second 3.
            if (v < best) {
                second = best;
                best = v;
                l = j;
            } else if (v < second) {
                second = v;
            }
        }
        b.label[i] = l;
        b.best[i] = best;
        b.second[i] = second;
    }
    return b;
}

}  // namespace

// Rows and centroids are laid out with a stride of 9 floats, but only the first 6 (width) columns
// enter each product. The result is centroid-major, c rows by m columns, so p(j, i) is centroid j
// against row i. The two throws check that a row buffer one float shorter than m * stride is
// refused, and so is a width larger than the stride.
TEST(ClusterGemm, DotBlockMatchesNaiveWithStrideAndWidth) {
    const std::size_t m = 7, c = 5, stride = 9, width = 6;
    const auto rows = random_matrix(m, stride, 1), cents = random_matrix(c, stride, 2);
    ProductMatrix<float> p;
    gemm_dot_block(rows.data(), rows.size(), m, cents.data(), cents.size(), stride, width, c, p);
    ASSERT_EQ(p.rows, c);
    ASSERT_EQ(p.cols, m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < c; ++j) {
            double s = 0;
            for (std::size_t t = 0; t < width; ++t) s += double(rows[i * stride + t]) * cents[j * stride + t];
            EXPECT_NEAR(p(j, i), s, 1e-4);
        }
    EXPECT_THROW(gemm_dot_block(rows.data(), rows.size() - 1, m, cents.data(), cents.size(), stride, width, c, p),
                 quorvex::core::Fault);
    EXPECT_THROW(gemm_dot_block(rows.data(), rows.size(), m, cents.data(), cents.size(), stride, stride + 1, c, p),
                 quorvex::core::Fault);
}

TEST(ClusterAssignment, BothPathsAgreeWithBruteForce) {
    // d = 300 with previous labels takes the prefix-bound path; without them
    // the score path. Both must return the exact nearest centroid, and a
    // workspace kept across calls of other shapes must not change any bit.
    AssignWorkspace<float> shared;
    for (std::size_t d : {20u, 300u}) {
        // Blobs are not forced apart (last argument false) and centres have spread 3.0, so
        // neighbouring blobs overlap and many labels are close calls.
        auto blobs = cluster_test::make_blobs(1500, d, 12, 1.0, 7, 3.0, false);
        const std::size_t n = blobs.n, k = 12;
        std::vector<float> cents(k * d);
        // make_blobs gives row i to blob i % k, so rows 0..11 cover the 12 blobs once each.
        for (std::size_t j = 0; j < k; ++j)
            for (std::size_t t = 0; t < d; ++t) cents[j * d + t] = blobs.x[j * d + t];  // rows 0..11, one per blob
        const Brute ref = brute(blobs.x, n, cents, k, d);
        std::vector<float> rn(n), cn(k);
        // Distance to a zero vector gives each row's squared norm, passed in as the precomputed
        // row norm; the centroid loop below does the same.
        for (std::size_t i = 0; i < n; ++i) rn[i] = float(sq_dist(&blobs.x[i * d], std::vector<float>(d).data(), d));
        for (std::size_t j = 0; j < k; ++j) cn[j] = float(sq_dist(&cents[j * d], std::vector<float>(d).data(), d));
        std::vector<Label> prev(n);
        // (i * 7) % 12 cycles through all labels, so most hints are wrong and the bound path has
        // to move points rather than confirm them.
        for (std::size_t i = 0; i < n; ++i) prev[i] = (i * 7) % k;  // poor previous labels
        // Three runs: no previous labels, poor ones and the exact answer. This covers the score
        // path and the prefix-bound path with bad and perfect hints.
        for (const Label* pl : {static_cast<const Label*>(nullptr), static_cast<const Label*>(prev.data()),
                                static_cast<const Label*>(ref.label.data())}) {
            std::vector<Label> lab(n);
            std::vector<float> up(n), lo(n);
            assign_points(blobs.x.data(), n, rn.data(), d, cents.data(), cn.data(), k, DistanceMetric::SquaredEuclidean,
                          pl, lab.data(), up.data(), lo.data());
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(lab[i], ref.label[i]) << "d=" << d << " row " << i;
                // up holds the unsquared nearest distance, so it is squared before comparing with
                // brute's squared best; the tolerance grows with the row norm plus that distance.
                EXPECT_NEAR(double(up[i]) * up[i], ref.best[i], 1e-5 * (rn[i] + ref.best[i]) + 1e-6);
                // the second value is a lower bound of the second-nearest distance
                EXPECT_LE(lo[i], std::sqrt(ref.second[i]) * (1 + 1e-3) + 1e-3);
            }
            std::vector<Label> lab2(n);
            std::vector<float> up2(n), lo2(n);
            // Same inputs again, but with the shared workspace that earlier iterations filled at
            // another d and other label modes. memcmp below demands identical bits, not merely
            // close values.
            assign_points(blobs.x.data(), n, rn.data(), d, cents.data(), cn.data(), k, DistanceMetric::SquaredEuclidean,
                          pl, lab2.data(), up2.data(), lo2.data(), &shared);
            EXPECT_EQ(lab2, lab);
            EXPECT_EQ(0, std::memcmp(up2.data(), up.data(), n * sizeof(float)));
            EXPECT_EQ(0, std::memcmp(lo2.data(), lo.data(), n * sizeof(float)));
        }
    }
}

// In cosine mode up is compared directly with brute's cosine distance, not squared first. The test
// then checks the tie rule and the zero-centroid case.
TEST(ClusterAssignment, CosineAndTieRules) {
    const std::size_t d = 20, n = 400, k = 9;
    const auto x = random_matrix(n, d, 3), c = random_matrix(k, d, 4);
    const Brute ref = brute(x, n, c, k, d, true);
    const auto rn = compute_data_norms(x, d, n, DistanceMetric::Cosine);
    const auto cn = compute_centroid_norms(c, d, k, DistanceMetric::Cosine);
    std::vector<Label> lab(n);
    std::vector<float> up(n), lo(n);
    assign_points(x.data(), n, rn.data(), d, c.data(), cn.data(), k, DistanceMetric::Cosine, nullptr, lab.data(),
                  up.data(), lo.data());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(lab[i], ref.label[i]);
        EXPECT_NEAR(up[i], ref.best[i], 1e-4);
    }
    // Two identical centroids: the lower index wins on both labelling paths.
    for (std::size_t dim : {2u, 16u}) {
        // Point 1 is all -1 and centroids 1 and 2 are both all -1, so it lies at distance 0 from
        // each; dims 2 and 16 fall on the two labelling paths.
        std::vector<float> pts(3 * dim, 0.f), cc(3 * dim, 0.f);
        for (std::size_t t = 0; t < dim; ++t) {
            pts[t] = 1.f;
            pts[dim + t] = -1.f;
            pts[2 * dim + t] = 0.f;
            cc[t] = 5.f;
            cc[dim + t] = -1.f;
            cc[2 * dim + t] = -1.f;
        }
        // Empty braces pass no precomputed row or centroid norms.
        const auto labels =
            assign_to_centroids(pts, {}, dim, 3, cc, {}, 3, DistanceMetric::SquaredEuclidean);
        EXPECT_EQ(labels[1], 1u) << dim;  // equidistant to centroids 1 and 2
    }
    // k = 0: every label is 0 and no product is formed.
    std::vector<Label> lab0(n, 9);
    assign_points(x.data(), n, rn.data(), d, c.data(), cn.data(), 0, DistanceMetric::SquaredEuclidean, nullptr,
                  lab0.data(), up.data(), lo.data());
    EXPECT_EQ(lab0[5], 0u);
    // With no centroid to compare against, the upper distance for row 5 stays infinite.
    EXPECT_TRUE(std::isinf(up[5]));
}

// Compares assign_to_centroids with brute force for both metrics at d 15 and 16, either side of
// the 16-dimension boundary of the next test. At most two of 2000 labels may differ. Centroid
// norms are computed with the cosine setting for both metrics.
TEST(ClusterAssignment, DirectAndMatrixPathsAgree) {
    for (auto metric : {DistanceMetric::SquaredEuclidean, DistanceMetric::Cosine}) {
        for (std::size_t d : {15u, 16u}) {
            const std::size_t n = 2000, k = 17;
            const auto x = random_matrix(n, d, 11), c = random_matrix(k, d, 12);
            const Brute ref = brute(x, n, c, k, d, metric == DistanceMetric::Cosine);
            const auto cn = compute_centroid_norms(c, d, k, DistanceMetric::Cosine);
            const auto labels = assign_to_centroids(x, {}, d, n, c, cn, k, metric);
            std::size_t agree = 0;
            for (std::size_t i = 0; i < n; ++i) agree += labels[i] == ref.label[i];
            EXPECT_GE(agree, n - 2);  // float rounding may flip a near-tie
        }
    }
    std::vector<float> empty;
    // No rows and no centroids give an empty label vector; the Manhattan metric is refused with
    // Fault.
    EXPECT_TRUE(assign_to_centroids(empty, {}, 4, 0, empty, {}, 0, DistanceMetric::SquaredEuclidean).empty());
    std::vector<float> one(4, 1.f);
    EXPECT_THROW(assign_to_centroids(one, {}, 4, 1, one, {}, 1, DistanceMetric::Manhattan), quorvex::core::Fault);
}

// The reference ranks centroids by a score that is largest for the nearest one. For squared
// Euclidean that is 2 x.c - c.c, since x.x is common to all centroids. For cosine it is x.c times
// the reciprocal of cn[j], or 0 when cn[j] is not positive. It uses the library's own float dot,
// so labels must match exactly, and strict > again keeps the lower index on ties.
TEST(ClusterAssignment, BlockedLowDimensionalPathGivesThePerPairLabels) {
    // Below 16 dimensions centroids are scored eight per pass over a row; the
    // labels equal those of one dispatched dot product per (row, centroid).
    for (auto metric : {DistanceMetric::SquaredEuclidean, DistanceMetric::Cosine}) {
        for (std::size_t d : {1u, 2u, 5u, 10u, 15u}) {
            const std::size_t n = 3000, k = 37;
            // The row seed changes with d so that each dimension sees different data, while the
            // centroid seed stays fixed.
            const auto x = random_matrix(n, d, 21 + static_cast<std::uint32_t>(d)), c = random_matrix(k, d, 5);
            const auto cn = compute_centroid_norms(c, d, k, DistanceMetric::Cosine);
            const auto labels = assign_to_centroids(x, {}, d, n, c, cn, k, metric);
            for (std::size_t i = 0; i < n; ++i) {
                float best = -std::numeric_limits<float>::infinity();
                Label want = 0;
                for (std::size_t j = 0; j < k; ++j) {
                    const float dp = quorvex::distance::dot(&x[i * d], &c[j * d], d);
                    const float term = metric == DistanceMetric::Cosine
                                           ? (cn[j] > 0.f ? 1.f / cn[j] : 0.f)
                                           : quorvex::distance::dot(&c[j * d], &c[j * d], d);
                    const float score = metric == DistanceMetric::Cosine ? dp * term : 2.f * dp - term;
                    if (score > best) {
                        best = score;
                        want = static_cast<Label>(j);
                    }
                }
                ASSERT_EQ(labels[i], want) << "d=" << d << " row " << i;
            }
        }
    }
}

// For each of 150 centroids the expected value is half the Euclidean distance to its closest other
// centroid, found by brute force over squared distances.
TEST(ClusterHamerly, HalfGapsMatchBruteForce) {
    const std::size_t k = 150, d = 10;
    const auto c = random_matrix(k, d, 5);
    const auto norms = compute_centroid_norms(c, d, k, DistanceMetric::SquaredEuclidean);
    const auto h = half_nearest_centroid_distances(c, norms, d, k);
    for (std::size_t i = 0; i < k; ++i) {
        double m = INFINITY;
        for (std::size_t j = 0; j < k; ++j)
            if (j != i) m = std::min(m, sq_dist(&c[i * d], &c[j * d], d));
        EXPECT_NEAR(h[i], 0.5 * std::sqrt(m), 1e-4);
    }
    // A single centroid has no neighbour, so its half gap is infinite.
    EXPECT_TRUE(std::isinf(half_nearest_centroid_distances(std::vector<float>(d, 1.f), {1.f}, d, 1)[0]));
    // Passing k - 1 while the centroid and norm arrays hold k entries throws Fault.
    EXPECT_THROW(half_nearest_centroid_distances(c, norms, d, k - 1), quorvex::core::Fault);
}
