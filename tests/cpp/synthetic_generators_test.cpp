/*
 * Checks the synthetic data generators for exact seeding, shape, geometry and refusals. Each
 * generator is called twice with one seed and compared with same, and once more with another seed,
 * which must differ; the swiss roll is even rebuilt row by row from a SyntheticRng stream.
 * Geometry is checked through per-label means: points near their own label's mean, and
 * nearest-mean agreement above a threshold. Refused inputs are checked by the exact Fault text
 * that fault_text captures, and empty or zero-column requests by the shape they return.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/fault.h"
#include "synthetic/gaussian_clusters.h"
#include "synthetic/hierarchical_clusters.h"
#include "synthetic/swiss_roll.h"
#include "synthetic/synthetic_rng.h"
#include "synthetic/trajectory.h"
#include "synthetic/trajectory_topology.h"

using quorvex::core::DenseMatrix;
using quorvex::core::Fault;
using namespace quorvex::synthetic;

namespace {

// pi to double precision, used for the roll's t and radius bounds.
constexpr double kPi = 3.141592653589793;

template <class F>
std::string fault_text(F&& f) {
    try {
        f();
    } catch (const Fault& e) {
        return e.has_text() ? e.text() : "<no text>";
    }
    return "<none>";
}

bool same(const DenseMatrix<double>& a, const DenseMatrix<double>& b) {
    // Exact equality of shape and of every element in column-major order.
    return a.nrow() == b.nrow() && a.ncol() == b.ncol() && a.to_col_major() == b.to_col_major();
}

double sq_dist_rows(const DenseMatrix<double>& m, std::size_t i, const std::vector<double>& c) {
    // Squared Euclidean distance from row i to c; c needs at least ncol entries.
    double s = 0;
    for (std::size_t d = 0; d < m.ncol(); ++d) s += (m(i, d) - c[d]) * (m(i, d) - c[d]);
    return s;
}

// Per-label means of the rows.
std::vector<std::vector<double>> label_means(const DenseMatrix<double>& m, const std::vector<std::size_t>& labels,
                                             std::size_t k) {
    // Labels must be below k; a label with no rows divides by a zero count and gets NaN means.
    std::vector<std::vector<double>> means(k, std::vector<double>(m.ncol(), 0.0));
    std::vector<double> counts(k, 0.0);
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        counts[labels[i]] += 1;
        for (std::size_t d = 0; d < m.ncol(); ++d) means[labels[i]][d] += m(i, d);
    }
    for (std::size_t c = 0; c < k; ++c)
        for (double& v : means[c]) v /= counts[c];
    return means;
}

// Share of rows whose nearest label mean is their own label's.
double nearest_mean_agreement(const DenseMatrix<double>& m, const std::vector<std::size_t>& labels, std::size_t k) {
    const auto means = label_means(m, labels, k);
    std::size_t hits = 0;
    for (std::size_t i = 0; i < m.nrow(); ++i) {
        // The strict < keeps the lowest label on a tie of distances.
        std::size_t best = 0;
        for (std::size_t c = 1; c < k; ++c)
            if (sq_dist_rows(m, i, means[c]) < sq_dist_rows(m, i, means[best])) best = c;
        hits += best == labels[i];
    }
    return static_cast<double>(hits) / static_cast<double>(m.nrow());
}

}  // namespace

TEST(SyntheticSwissRoll, RowsFollowTheStreamTenWordsPerRow) {
    const double noise = 0.05;
    const auto roll = make_swiss_roll(50, noise, 42);
    ASSERT_EQ(roll.nrow(), 50u);
    ASSERT_EQ(roll.ncol(), 3u);
    for (std::size_t i : {0u, 1u, 37u}) {
        // Row i is rebuilt by discarding 10·i words from a fresh generator and then drawing u, v
        // and three noise terms; exact equality means each row uses exactly ten words, drawn in
        // this order.
        auto rng = SyntheticRng::from_seed(42);
        for (std::size_t w = 0; w < 10 * i; ++w) rng.next_u32();
        const double u = rng.unit_uniform(), v = rng.unit_uniform();
        const double e1 = rng.uniform_range(-noise, noise), e2 = rng.uniform_range(-noise, noise),
                     e3 = rng.uniform_range(-noise, noise);
        // With u in [0, 1), (2u + 1) times the constant spans [3π/2, 9π/2), the range checked
        // below.
        const double t = (2 * u + 1) * 4.71238898038469;
        EXPECT_EQ(roll(i, 0), t * std::cos(t) + e1);
        EXPECT_EQ(roll(i, 1), 21 * v + e2);
        EXPECT_EQ(roll(i, 2), t * std::sin(t) + e3);
    }
}

TEST(SyntheticSwissRoll, ShapeRangesAndSeeds) {
    const double noise = 0.05;
    const auto roll = make_swiss_roll(2000, noise, 42);
    for (std::size_t i = 0; i < roll.nrow(); ++i) {
        ASSERT_GE(roll(i, 1), -noise);
        ASSERT_LT(roll(i, 1), 21 + noise);
        const double r = std::hypot(roll(i, 0), roll(i, 2));
        // The radius √(x² + z²) equals t apart from the noise in x and z, which moves it by at
        // most √2·noise, within the 2·noise margin.
        ASSERT_GE(r, 1.5 * kPi - 2 * noise);
        ASSERT_LE(r, 4.5 * kPi + 2 * noise);
    }
    EXPECT_TRUE(same(roll, make_swiss_roll(2000, noise, 42)));
    EXPECT_FALSE(same(roll, make_swiss_roll(2000, noise, 43)));
    // Bias 0 is the plain roll; t stays in [3 pi / 2, 9 pi / 2).
    const auto plain = make_biased_swiss_roll(2000, noise, 0.0, 42);
    // Bias 0 must reproduce make_swiss_roll with the same seed exactly.
    EXPECT_TRUE(same(plain.data, roll));
    ASSERT_EQ(plain.t.size(), 2000u);
    for (double t : plain.t) {
        ASSERT_GE(t, 1.5 * kPi);
        ASSERT_LT(t, 4.5 * kPi);
    }
    // A positive bias crowds the inner end.
    const auto biased = make_biased_swiss_roll(2000, noise, 2.0, 42);
    auto inner_share = [](const std::vector<double>& ts) {
        // For the plain roll, t < 2.5π exactly when u < 1/3, so about a third of the points fall
        // there.
        return std::count_if(ts.begin(), ts.end(), [](double t) { return t < 2.5 * kPi; }) / double(ts.size());
    };
    EXPECT_NEAR(inner_share(plain.t), 1.0 / 3.0, 0.05);
    EXPECT_GT(inner_share(biased.t), 0.6);  // P(u^3 < 1/3) = 0.69
    // bias -1 puts every point at the outer end.
    for (double t : make_biased_swiss_roll(20, noise, -1.0, 1).t) EXPECT_EQ(t, (2.0 + 1.0) * 4.71238898038469);
}

TEST(SyntheticSwissRoll, NoiseMustBePositiveOnlyWhenDrawn) {
    for (double noise : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(fault_text([&] { make_swiss_roll(3, noise, 1); }), "cannot sample empty range");
        EXPECT_EQ(fault_text([&] { make_biased_swiss_roll(3, noise, 1.0, 1); }), "cannot sample empty range");
        // With no rows nothing is drawn, so an invalid noise still returns an empty 0×3 matrix.
        const auto empty = make_swiss_roll(0, noise, 1);
        EXPECT_EQ(empty.nrow(), 0u);
        EXPECT_EQ(empty.ncol(), 3u);
    }
}

TEST(SyntheticClusters, LabelsCoverAllClustersAndAreSeparable) {
    const auto a = make_gaussian_clusters(5000, 10, 6, 7);
    ASSERT_EQ(a.data.nrow(), 5000u);
    ASSERT_EQ(a.data.ncol(), 10u);
    ASSERT_EQ(a.labels.size(), 5000u);
    std::vector<std::size_t> sizes(6, 0);
    for (auto l : a.labels) {
        ASSERT_LT(l, 6u);
        sizes[l]++;
    }
    // 5000 rows over 6 clusters; each must get more than 100.
    for (auto s : sizes) EXPECT_GT(s, 100u);
    // Labels are shuffled, not in blocks.
    EXPECT_FALSE(std::is_sorted(a.labels.begin(), a.labels.end()));
    EXPECT_GT(nearest_mean_agreement(a.data, a.labels, 6), 0.97);

    const auto b = make_gaussian_clusters(5000, 10, 6, 7);
    EXPECT_TRUE(same(a.data, b.data));
    EXPECT_EQ(a.labels, b.labels);
    EXPECT_FALSE(same(a.data, make_gaussian_clusters(5000, 10, 6, 8).data));
}

TEST(SyntheticClusters, DegenerateShapes) {
    const auto none = make_gaussian_clusters(0, 4, 0, 1);
    EXPECT_EQ(none.data.nrow(), 0u);
    EXPECT_EQ(none.data.ncol(), 4u);
    EXPECT_TRUE(none.labels.empty());
    // Zero clusters fault only when rows are asked for; with n = 0 they return an empty 0×4
    // result.
    EXPECT_EQ(fault_text([] { make_gaussian_clusters(5, 4, 0, 1); }), "cannot sample empty range");

    const auto one = make_gaussian_clusters(300, 2, 1, 1);
    EXPECT_TRUE(std::all_of(one.labels.begin(), one.labels.end(), [](std::size_t l) { return l == 0; }));

    // No columns: spreads and sizes are still drawn, every row is labelled.
    const auto flat = make_gaussian_clusters(40, 0, 3, 1);
    EXPECT_EQ(flat.data.nrow(), 40u);
    EXPECT_EQ(flat.data.ncol(), 0u);
    EXPECT_EQ(flat.labels.size(), 40u);
}

TEST(SyntheticHierarchical, BlocksAndTwoLevelStructure) {
    // Arguments: n, dim, supergroups, subclusters per supergroup, the two spreads, point sd and
    // seed. 100 rows over 3·3 = 9 subclusters give 11 each, and the leftover row is dropped.
    const auto h = make_hierarchical_clusters(100, 5, 3, 3, 15.0, 2.0, 0.4, 1);
    ASSERT_EQ(h.data.nrow(), 99u);
    ASSERT_EQ(h.data.ncol(), 5u);
    for (std::size_t i = 0; i < 99; ++i) {
        // Subclusters fill contiguous blocks of 11 rows, and each run of 3 subclusters shares a
        // supergroup.
        ASSERT_EQ(h.subgroup[i], i / 11);
        ASSERT_EQ(h.supergroup[i], h.subgroup[i] / 3);
    }
    // Points sit near their subcluster mean (sd 0.4 per coordinate), and
    // subclusters near their supergroup's (jitter below 2 per coordinate).
    const auto sub = label_means(h.data, h.subgroup, 9);
    const auto super = label_means(h.data, h.supergroup, 3);
    // The bound 16 is twenty times the expected squared distance 5·0.16 = 0.8 for sd 0.4 in five
    // coordinates.
    for (std::size_t i = 0; i < 99; ++i) EXPECT_LT(sq_dist_rows(h.data, i, sub[h.subgroup[i]]), 5 * 5 * 0.16 * 4);
    for (std::size_t k = 0; k < 9; ++k) {
        double s = 0;
        for (std::size_t d = 0; d < 5; ++d) s += (sub[k][d] - super[k / 3][d]) * (sub[k][d] - super[k / 3][d]);
        // A jitter below 2 per coordinate gives at most 5·4 = 20, with 1.2 as slack for the
        // estimated means.
        EXPECT_LT(s, 5 * 4.0 * 1.2);
    }
    EXPECT_GT(nearest_mean_agreement(h.data, h.subgroup, 9), 0.9);

    // Centres come before any point: the first row does not depend on n.
    const auto bigger = make_hierarchical_clusters(990, 5, 3, 3, 15.0, 2.0, 0.4, 1);
    // 990 rows share the first row with 99, so every centre is drawn before any point.
    for (std::size_t d = 0; d < 5; ++d) EXPECT_EQ(bigger.data(0, d), h.data(0, d));
    // point_std 0 puts every point of a subcluster on its centre.
    const auto exact = make_hierarchical_clusters(20, 3, 2, 2, 15.0, 2.0, 0.0, 4);
    // 20 rows over 4 subclusters give 5 each, so rows 0 and 4 both belong to subcluster 0.
    for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(exact.data(0, d), exact.data(4, d));
}

TEST(SyntheticHierarchical, RefusalsAndEmptyResults) {
    // The largest double as supergroup spread raises a Fault that carries no text.
    const double inf_spread = std::numeric_limits<double>::max();
    struct Case {
        std::size_t n, dim, sup, sub;
        double sup_spread, sub_spread;
        const char* text;
    };
    const std::vector<Case> cases = {
        {10, 2, 0, 3, 1.0, 1.0, "n_supergroups and n_subclusts must be at least 1"},
        {10, 2, 3, 0, 1.0, 1.0, "n_supergroups and n_subclusts must be at least 1"},
        {10, 2, std::size_t{1} << 33, std::size_t{1} << 33, 1.0, 1.0, "n_supergroups * n_subclusts is too large"},
        {10, 2, 2, 2, 0.0, 1.0, "cannot sample empty range"},
        {10, 2, 2, 2, 1.0, -1.0, "cannot sample empty range"},
        {1, 2, 2, 2, 1.0, 0.0, "cannot sample empty range"},  // no rows, centres still checked
        {10, 2, 2, 2, inf_spread, 1.0, "<no text>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fault_text([&] {
                      make_hierarchical_clusters(c.n, c.dim, c.sup, c.sub, c.sup_spread, c.sub_spread, 1.0, 1);
                  }),
                  c.text)
            << c.n << " " << c.sup << " " << c.sub;
    }
    // With n = 0 the at-least-1 rule is not applied.
    const auto none = make_hierarchical_clusters(0, 3, 0, 2, 1.0, 1.0, 1.0, 1);
    EXPECT_EQ(none.data.nrow(), 0u);
    EXPECT_EQ(none.data.ncol(), 3u);
    // Three rows are fewer than the 4 subclusters, so no rows are made and valid spreads raise
    // nothing.
    const auto few = make_hierarchical_clusters(3, 3, 2, 2, 1.0, 1.0, 1.0, 1);
    EXPECT_EQ(few.data.nrow(), 0u);
    EXPECT_TRUE(few.subgroup.empty());
    // With no columns the spreads 0 and −1 are accepted and 8 rows are still made.
    const auto flat = make_hierarchical_clusters(8, 0, 2, 2, 0.0, -1.0, 1.0, 1);
    EXPECT_EQ(flat.data.nrow(), 8u);
    EXPECT_EQ(flat.data.ncol(), 0u);
}

TEST(SyntheticTrajectory, PointsPerBranchAndDeterminism) {
    const auto lin = topology_branches(TrajectoryTopology::Linear);
    const auto t = make_trajectory(10, lin, 4, 0.1, 3);
    // 10 points over 3 branches: 3 each, and the leftover point goes to the last branch.
    EXPECT_EQ(t.labels, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
    const auto few = make_trajectory(2, lin, 4, 0.1, 3);
    // With 2 points, 2/3 gives none per branch and both leftovers land on the last branch.
    EXPECT_EQ(few.labels, (std::vector<std::size_t>{2, 2}));

    const auto a = make_trajectory(600, topology_branches(TrajectoryTopology::Bifurcation), 10, 0.1, 5);
    const auto b = make_trajectory(600, topology_branches(TrajectoryTopology::Bifurcation), 10, 0.1, 5);
    EXPECT_TRUE(same(a.data, b.data));
    EXPECT_EQ(a.labels, b.labels);
    EXPECT_FALSE(same(a.data, make_trajectory(600, topology_branches(TrajectoryTopology::Bifurcation), 10, 0.1, 6).data));
    // Every coordinate must be finite.
    for (double v : a.data.to_col_major()) ASSERT_TRUE(std::isfinite(v));
}

TEST(SyntheticTrajectory, BranchesJoinWhereTheyLeaveTheirParent) {
    // Linear chain without per-coordinate noise: each branch starts at the end
    // of its parent, the root at the origin; only the shared noise (sd 0.15
    // along three directions) scatters the points.
    const auto t = make_trajectory(3000, topology_branches(TrajectoryTopology::Linear), 8, 0.0, 9);
    auto rows_of = [&](std::size_t label) {
        std::vector<std::size_t> r;
        for (std::size_t i = 0; i < t.labels.size(); ++i)
            if (t.labels[i] == label) r.push_back(i);
        return r;
    };
    // Smallest distance between any row of one label and any row of another, over all pairs of
    // their rows.
    auto min_dist = [&](std::size_t la, std::size_t lb) {
        double best = std::numeric_limits<double>::infinity();
        for (auto i : rows_of(la))
            for (auto j : rows_of(lb)) {
                double s = 0;
                for (std::size_t d = 0; d < 8; ++d) s += (t.data(i, d) - t.data(j, d)) * (t.data(i, d) - t.data(j, d));
                best = std::min(best, s);
            }
        return std::sqrt(best);
    };
    double min_norm = std::numeric_limits<double>::infinity();
    for (auto i : rows_of(0)) {
        double s = 0;
        for (std::size_t d = 0; d < 8; ++d) s += t.data(i, d) * t.data(i, d);
        min_norm = std::min(min_norm, std::sqrt(s));
    }
    EXPECT_LT(min_norm, 0.2);
    EXPECT_LT(min_dist(0, 1), 0.2);
    EXPECT_LT(min_dist(1, 2), 0.2);
    // Branches 0 and 2 are not adjacent in the chain and must stay more than 1 apart.
    EXPECT_GT(min_dist(0, 2), 1.0);
}

TEST(SyntheticTrajectory, RefusedLayouts) {
    using B = TrajectoryBranch;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<B> branches;
        std::size_t dim;
        const char* text;
    };
    const std::vector<Case> cases = {
        {topology_branches(TrajectoryTopology::Bifurcation), 5, "dim must be >= number of branches"},
        {{}, 3, "at least one branch is required"},
        {{{std::nullopt, 0, 1}, {1, 0.5, 1}}, 3, "each parent must refer to an earlier branch"},
        {{{std::nullopt, 0, 1}, {2, 0.5, 1}, {0, 0.5, 1}}, 3, "each parent must refer to an earlier branch"},
        {{{std::nullopt, 0, 0}, {0, 0.5, 1}}, 3, "each branch length must be finite and greater than 0"},
        {{{std::nullopt, 0, 1}, {0, 0.5, -2}}, 3, "each branch length must be finite and greater than 0"},
        {{{std::nullopt, 0, nan}}, 3, "each branch length must be finite and greater than 0"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(fault_text([&] { make_trajectory(10, cases[i].branches, cases[i].dim, 0.1, 1); }), cases[i].text)
            << "case " << i;
    // One dimension: the bend has no room and stays zero; data stay finite.
    const auto line = make_trajectory(50, {{std::nullopt, 0.0, 2.0}}, 1, 0.1, 1);
    for (double v : line.data.to_col_major()) ASSERT_TRUE(std::isfinite(v));
}

TEST(SyntheticTrajectory, TopologyNames) {
    EXPECT_EQ(parse_topology("Linear"), TrajectoryTopology::Linear);
    EXPECT_EQ(parse_topology("COMBINATION"), TrajectoryTopology::Combination);
    EXPECT_EQ(parse_topology("bifurcation"), TrajectoryTopology::Bifurcation);
    // Names match regardless of case; an unknown name such as "spiral" falls back to Bifurcation.
    EXPECT_EQ(parse_topology("spiral"), TrajectoryTopology::Bifurcation);
    EXPECT_EQ(topology_branches(TrajectoryTopology::Bifurcation).size(), 6u);
    const auto comb = topology_branches(TrajectoryTopology::Combination);
    ASSERT_EQ(comb.size(), 4u);
    EXPECT_FALSE(comb[0].parent.has_value());
    // In Combination, branch 2 leaves branch 0, and branch 3 splits at 0.8 with length 3.
    EXPECT_EQ(comb[2].parent, std::optional<std::size_t>(0));
    EXPECT_EQ(comb[3].split_at, 0.8);
    EXPECT_EQ(comb[3].length, 3.0);
}
