/*
 * Checks the conversion of kNN rows into per-row Gaussian affinities and their symmetrisation into
 * joint affinities. Synthetic neighbour rows from `neighbour_rows` go through
 * `gaussian_affinities`. The tests check three things: each row's sum and entropy against the
 * perplexity, the errors for oversized perplexity, and NaN, empty and out-of-range input.
 * `symmetrise_affinities` is then compared with a joint matrix rebuilt here from an ordered map of
 * pairs. `pairs_of` builds small hand-written CSR inputs for the symmetrisation cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "core/fault.h"
#include "graph/gaussian_affinities.h"

using namespace quorvex;
using Kind = core::EmbeddingError::Kind;

namespace {

// Entropy in bits of the row's affinities and their sum.
std::pair<double, double> entropy_and_sum(const graph::CsrPairs<double>& p, std::size_t row) {
    // Each entry adds -p log2 p, so a row whose values sum to 1 yields its Shannon entropy in bits
    // alongside that sum.
    double h = 0, s = 0;
    for (const auto* e = p.row_begin(row); e != p.row_end(row); ++e) {
        s += e->value;
        h -= e->value * std::log2(e->value);
    }
    return {h, s};
}

// n neighbour rows of k: neighbours i + 1 .. i + k (mod n), or k drawn at
// random (not i, repeats allowed); distances uniform in [lo, hi), ascending.
template <class T>
void neighbour_rows(std::size_t n, std::size_t k, std::uint64_t seed, T lo, T hi, bool random,
                    std::vector<std::vector<std::size_t>>& idx, std::vector<std::vector<T>>& dist) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<T> u(lo, hi);
    idx.assign(n, {});
    dist.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        while (idx[i].size() < k) {
            // In sequential mode row i takes i+1, i+2, ... wrapping past n. Because k < n here,
            // these never reach i and are all distinct. In random mode a draw equal to i is
            // retried without pushing, so the loop ends only once k other points are taken.
            const std::size_t j = random ? rng() % n : (i + idx[i].size() + 1) % n;
            if (j == i) continue;
            idx[i].push_back(j);
            dist[i].push_back(u(rng));
        }
        // Only the distances are sorted; the index list keeps its draw order, so distance m is no
        // longer tied to any particular index.
        std::sort(dist[i].begin(), dist[i].end());
    }
}

}  // namespace

TEST(GaussianAffinities, RowsMatchThePerplexity) {
    const std::size_t n = 200, k = 40;
    std::vector<std::vector<std::size_t>> idx;
    std::vector<std::vector<double>> dist;
    neighbour_rows(n, k, 1, 0.1, 5.0, false, idx, dist);
    // A duplicate: zero distance, no entry.
    dist[3][0] = 0.0;
    for (double perplexity : {5.0, 12.5, 30.0}) {
        auto r = graph::gaussian_affinities<double>(idx, dist, perplexity, 1e-5, 200);
        ASSERT_TRUE(r.ok());
        const auto& p = r.value();
        ASSERT_EQ(p.n_rows(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto [h, s] = entropy_and_sum(p, i);
            EXPECT_NEAR(s, 1.0, 1e-9) << i;
            // A row tuned to perplexity P has entropy log2 P bits; for P = 12.5 that is about
            // 3.64, and each row must land within 1e-5.
            EXPECT_LT(std::fabs(h - std::log2(perplexity)), 1e-5) << i;
            EXPECT_TRUE(std::is_sorted(p.row_begin(i), p.row_end(i),
                                       [](const auto& a, const auto& b) { return a.col < b.col; }))
                << i;
        }
        // In sequential mode idx[3][0] is 4 and appears only once in row 3, so no column 4 may
        // survive.
        for (const auto* e = p.row_begin(3); e != p.row_end(3); ++e) EXPECT_NE(e->col, idx[3][0]);
    }
    // float instance converges too
    std::vector<std::vector<float>> distf(n);
    for (std::size_t i = 0; i < n; ++i) distf[i].assign(dist[i].begin(), dist[i].end());
    auto rf = graph::gaussian_affinities<float>(idx, distf, 10.0f, 1e-5f, 200);
    ASSERT_TRUE(rf.ok());
    EXPECT_EQ(rf.value().n_rows(), n);
}

TEST(GaussianAffinities, PerplexityTooLargeAndEdgeRows) {
    // Sixteen points, each listing the other fifteen at distance 1, so every row has kNN size 15.
    std::vector<std::vector<std::size_t>> idx(16, std::vector<std::size_t>(15, 0));
    std::vector<std::vector<double>> dist(16, std::vector<double>(15, 1.0));
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t j = 0; j < 15; ++j) idx[i][j] = (i + 1 + j) % 16;
    // A perplexity equal to the kNN size is refused; 14.5 below it is accepted.
    auto bad = graph::gaussian_affinities<double>(idx, dist, 15.0, 1e-5, 200);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, Kind::PerplexityTooLarge);
    EXPECT_EQ(core::embedding_error_display(bad.error()),
              "perplexity (15) must be strictly less than the kNN size (15)");
    EXPECT_TRUE((graph::gaussian_affinities<double>(idx, dist, 14.5, 1e-5, 200).ok()));
    // Shortening row 1 to 14 neighbours makes 14 the size the perplexity is checked against, and
    // the error's `a` field carries it.
    idx[1].pop_back();
    dist[1].pop_back();
    auto shorter = graph::gaussian_affinities<double>(idx, dist, 14.5, 1e-5, 200);
    ASSERT_FALSE(shorter.ok());
    EXPECT_EQ(shorter.error().a, 14u);
    std::vector<std::vector<float>> distf(16, std::vector<float>(15, 1.0f));
    distf[1].pop_back();
    auto f32 = graph::gaussian_affinities<float>(idx, distf, 14.1f, 1e-5f, 200);
    // The float perplexity 14.1f is shown by its exact double value, 14.100000381469727, not by
    // its source spelling.
    EXPECT_EQ(core::embedding_error_display(f32.error()),
              "perplexity (14.100000381469727) must be strictly less than the kNN size (14)");

    // A NaN row yields nothing; max_iter 0 yields nothing.
    std::vector<std::vector<std::size_t>> i2{{1, 2}, {0, 2}, {0, 1}};
    std::vector<std::vector<double>> d2{{std::nan(""), 1.0}, {0.5, 1.0}, {0.5, 1.0}};
    auto nan_row = graph::gaussian_affinities<double>(i2, d2, 1.5, 1e-5, 50);
    ASSERT_TRUE(nan_row.ok());
    // Row 0 holds a NaN distance and gets no entries; rows 1 and 2 keep two each, so the offsets
    // read 0, 0, 2, 4.
    EXPECT_EQ(nan_row.value().offsets, (std::vector<std::size_t>{0, 0, 2, 4}));
    auto none = graph::gaussian_affinities<double>(i2, d2, 1.5, 1e-5, 0);
    // With no iterations allowed the result is still ok but holds no pairs.
    EXPECT_TRUE(none.value().pairs.empty());
    // a neighbour index past the points is an internal fault
    i2[1][0] = 7;
    // Index 7 lies outside the three points and throws a `Fault` rather than returning an error
    // result.
    EXPECT_THROW((void)graph::gaussian_affinities<double>(i2, d2, 1.5, 1e-5, 50), core::Fault);
}

namespace {

// Builds a CSR pair set by hand: offsets start at 0 and each row appends its entries, then records
// the running size as its end.
graph::CsrPairs<double> pairs_of(const std::vector<std::vector<graph::ColValue<double>>>& rows) {
    graph::CsrPairs<double> p;
    p.offsets.push_back(0);
    for (const auto& r : rows) {
        p.pairs.insert(p.pairs.end(), r.begin(), r.end());
        p.offsets.push_back(p.pairs.size());
    }
    return p;
}

}  // namespace

TEST(GaussianAffinities, Symmetrise) {
    // The pairs 0→1 at 0.6 and 1→0 at 0.2 both become (0.6 + 0.2) / (2 · 2) = 0.2.
    const graph::CompactRows<double> s = graph::symmetrise_affinities(pairs_of({{{1, 0.6}}, {{0, 0.2}}}));
    EXPECT_EQ(s.offsets, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(s.cols, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_DOUBLE_EQ(s.values[0], 0.2);
    EXPECT_DOUBLE_EQ(s.values[1], 0.2);
    // With only 0→1 at 0.4, both directions get (0.4 + 0) / 4 = 0.1, so the reverse entry is
    // created.
    const graph::CompactRows<double> t = graph::symmetrise_affinities(pairs_of({{{1, 0.4}}, {}}));
    ASSERT_EQ(t.values.size(), 2u);
    EXPECT_DOUBLE_EQ(t.values[0], 0.1);
    EXPECT_DOUBLE_EQ(t.values[1], 0.1);
    // Five empty rows still give five rows, with no columns or values.
    const graph::CompactRows<double> none = graph::symmetrise_affinities(pairs_of({{}, {}, {}, {}, {}}));
    EXPECT_EQ(none.n_rows(), 5u);
    EXPECT_TRUE(none.cols.empty() && none.values.empty());
}

// The joint affinities against a map of pairs built here: (i, j) holds
// (p(j|i) + p(i|j)) / 2n, where the last of a repeated neighbour gives
// p(j|i); a pair with neither is absent, rows list their columns ascending.
TEST(GaussianAffinities, JointAffinitiesAgreeWithAMapOfPairs) {
    const std::size_t n = 300, k = 20;
    std::vector<std::vector<std::size_t>> idx;
    std::vector<std::vector<float>> dist;
    neighbour_rows(n, k, 3, 0.05f, 3.0f, true, idx, dist);
    // A zero distance marks a duplicate point, which leaves that neighbour out of the row.
    for (auto& row : dist) row[k / 2] = 0.0f;  // a duplicate point: left out
    // Positions 3 and 7 now name the same point; position 7 precedes the zeroed slot, so it holds
    // the larger distance.
    idx[5][7] = idx[5][3];                      // a repeated neighbour, farther the second time
    auto cond = graph::gaussian_affinities<float>(idx, dist, 6.0f, 1e-5f, 200);
    ASSERT_TRUE(cond.ok());
    const graph::CsrPairs<float>& p = cond.value();

    // Writing each entry in row order into the map lets a later entry for the same (i, j)
    // overwrite an earlier one, giving the last-wins p(j|i).
    std::map<std::pair<std::size_t, std::size_t>, double> given;  // p(j|i), the last entry winning
    for (std::size_t i = 0; i < n; ++i)
        for (const auto* e = p.row_begin(i); e != p.row_end(i); ++e) given[{i, e->col}] = e->value;
    std::map<std::pair<std::size_t, std::size_t>, double> joint;
    for (const auto& [ij, v] : given) {
        const auto back = given.find({ij.second, ij.first});
        const double sum = v + (back == given.end() ? 0.0 : back->second);
        // Both (i, j) and (j, i) receive the same value, so the map comes out symmetric; a zero
        // sum leaves the pair out.
        if (sum > 0.0) joint[ij] = joint[{ij.second, ij.first}] = sum / (2.0 * static_cast<double>(n));
    }
    // the repeated neighbour is stored twice, with two different values
    std::vector<float> repeated;
    for (const auto* e = p.row_begin(5); e != p.row_end(5); ++e)
        if (e->col == idx[5][3]) repeated.push_back(e->value);
    ASSERT_EQ(repeated.size(), 2u);
    // The conditional rows keep both copies of the repeated neighbour, and the two distances give
    // them different weights.
    ASSERT_NE(repeated[0], repeated[1]);

    const graph::CompactRows<float> direct = graph::symmetrise_affinities(std::move(cond).value());
    ASSERT_EQ(direct.n_rows(), n);
    ASSERT_EQ(direct.values.size(), joint.size());
    // Random neighbour lists are mostly one-sided, so adding the reverse pairs must push the joint
    // count above n · k.
    EXPECT_GT(joint.size(), n * k);
    // `std::map` orders pairs by row, then column, which is exactly the row-major,
    // column-ascending order the compact rows must use.
    auto want = joint.begin();  // (i, j) in ascending order: row by row, columns ascending
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t e = direct.offsets[i]; e < direct.offsets[i + 1]; ++e, ++want) {
            ASSERT_EQ(want->first, std::make_pair(i, std::size_t{direct.cols[e]}));
            EXPECT_NEAR(direct.values[e], want->second, 1e-6 * want->second) << i << " " << direct.cols[e];
        }
}
