/*
 * Checks a Barnes–Hut tree against brute-force sums of the kernel q = 1/(1+d²), with and without
 * per-point masses. Points are stored as one interleaved x,y vector. The helpers compare the tree
 * with direct O(n²) sums, using the relative error of the total q and of the force vectors. The
 * tests cover tree structure (children stored after their parent, their point ranges tiling the
 * parent's range, masses adding up), tiny inputs, the grid-coordinate and Morton helpers, the
 * depth cap, forces taken from leaves, and float against double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "embed/bh_tree.h"

using namespace quorvex;
using embed::BhForce;
using embed::BhTree;

namespace {

// Point i sits at c[2i], c[2i+1], each coordinate uniform on [-30, 30); a fixed seed makes every
// run draw the same layout.
std::vector<double> uniform_points(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-30.0, 30.0);
    std::vector<double> c(2 * n);
    for (auto& v : c) v = u(rng);
    return c;
}

// Direct sums over all other points.
BhForce<double> exact_force(const std::vector<double>& c, const std::vector<double>* m, std::size_t i) {
    // Each other point j adds w q² times the displacement to the force and w q to sum_q, with w =
    // 1 when m is null; for dx = 1, dy = 0, w = 1: q = 0.5, fx gains 0.25 and sum_q gains 0.5.
    BhForce<double> f;
    for (std::size_t j = 0; j < c.size() / 2; ++j) {
        // The self term is left out, so the reference covers only the n-1 other points.
        if (j == i) continue;
        const double dx = c[2 * i] - c[2 * j], dy = c[2 * i + 1] - c[2 * j + 1];
        const double q = 1.0 / (1.0 + dx * dx + dy * dy);
        const double w = m ? (*m)[j] : 1.0;
        f.fx += dx * w * q * q;
        f.fy += dy * w * q * q;
        f.sum_q += w * q;
    }
    return f;
}

// z_rel compares the total of sum_q over all points; force_rel is the root of summed squared force
// differences over summed squared exact forces.
struct Errors {
    double z_rel;
    double force_rel;
};

Errors compare_with_exact(const std::vector<double>& c, const std::vector<double>* m, double theta) {
    // theta is squared before the call, so bh_tree_force receives theta²; at theta 0 the tests
    // expect agreement with the direct sums to 1e-12.
    BhTree<double> tree = embed::bh_tree_new<double>(std::nullopt);
    embed::build_bh_tree(tree, c, m);
    // One stack vector is passed as scratch to every query in the loop.
    std::vector<std::uint32_t> stack;
    double z = 0, z_ref = 0, num = 0, den = 0;
    for (std::size_t i = 0; i < c.size() / 2; ++i) {
        const auto f = embed::bh_tree_force(tree, c[2 * i], c[2 * i + 1], theta * theta, embed::kBhSkipNone, stack);
        const auto e = exact_force(c, m, i);
        z += f.sum_q;
        z_ref += e.sum_q;
        num += (f.fx - e.fx) * (f.fx - e.fx) + (f.fy - e.fy) * (f.fy - e.fy);
        den += e.fx * e.fx + e.fy * e.fy;
    }
    // Errors are pooled over all points rather than averaged per point, so points with large
    // forces weigh most in force_rel.
    return {std::fabs(z - z_ref) / z_ref, std::sqrt(num / den)};
}

}  // namespace

// Runs once with unit masses (null) and once with masses in [0.5, 4); theta 0.5 must stay within
// 3% on Z and 5% on forces but must not be exact.
TEST(BhTree, AgreesWithDirectSums) {
    const std::vector<double> c = uniform_points(3000, 7);
    std::vector<double> masses(3000);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(0.5, 4.0);
    for (auto& v : masses) v = u(rng);
    const std::vector<double>* const choices[] = {nullptr, &masses};
    for (const std::vector<double>* m : choices) {
        const Errors exact = compare_with_exact(c, m, 0.0);
        EXPECT_LT(exact.z_rel, 1e-12);
        EXPECT_LT(exact.force_rel, 1e-12);
        const Errors approx = compare_with_exact(c, m, 0.5);
        EXPECT_LT(approx.z_rel, 0.03);
        EXPECT_LT(approx.force_rel, 0.05);
        EXPECT_GT(approx.force_rel, 0.0);  // the approximation really groups cells
    }
}

TEST(BhTree, StructureInvariants) {
    const std::vector<double> c = uniform_points(500, 11);
    std::vector<double> masses(500, 2.0);
    BhTree<double> tree = embed::bh_tree_new<double>(std::nullopt);
    embed::build_bh_tree(tree, c, &masses);
    ASSERT_EQ(tree.cell_width2.size(), 33u);
    std::size_t leaf_points = 0;
    for (std::size_t j = 0; j < tree.nodes.size(); ++j) {
        const auto& node = tree.nodes[j];
        // first_child -1 marks a leaf; the leaf ranges must add up to all 500 points.
        if (node.first_child == -1) {
            leaf_points += tree.point_ranges[j].end - tree.point_ranges[j].start;
            continue;
        }
        ASSERT_GE(node.n_children, 2);
        // Children follow their parent and occupy first_child .. first_child+n_children-1, so they
        // are indexed directly below.
        ASSERT_GT(node.first_child, static_cast<int>(j));
        double mass = 0;
        // Each child must start where the previous one ended and the last must end at the parent's
        // end, so the children tile the parent's point range with no gap or overlap.
        std::uint32_t at = tree.point_ranges[j].start;
        for (int k = 0; k < node.n_children; ++k) {
            const std::size_t ch = static_cast<std::size_t>(node.first_child + k);
            EXPECT_EQ(tree.point_ranges[ch].start, at);
            at = tree.point_ranges[ch].end;
            mass += tree.nodes[ch].mass;
        }
        EXPECT_EQ(at, tree.point_ranges[j].end);
        EXPECT_NEAR(node.mass, mass, 1e-9);
    }
    EXPECT_EQ(leaf_points, 500u);
    // 500 points of mass 2 give a root mass of 1000.
    EXPECT_NEAR(tree.nodes[0].mass, 1000.0, 1e-9);
    // With at least two children per internal node and at most 500 leaves, there can be no more
    // than 2 × 500 - 1 = 999 nodes.
    EXPECT_LE(tree.nodes.size(), 999u);
    const std::vector<double> short_masses(3, 1.0);
    // A mass vector shorter than the point count must raise an exception.
    EXPECT_THROW(embed::build_bh_tree(tree, c, &short_masses), std::exception);
}

TEST(BhTree, SmallCases) {
    std::vector<std::uint32_t> stack;
    // One point: a leaf of mass 1 whose force at itself is zero.
    BhTree<double> tree = embed::bh_tree_new<double>(std::nullopt);
    embed::build_bh_tree(tree, std::vector<double>{1.5, -2.0});
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].mass, 1.0);
    const auto f1 = embed::bh_tree_force(tree, 1.5, -2.0, 0.25, embed::kBhSkipNone, stack);
    EXPECT_EQ(f1.fx, 0.0);
    EXPECT_EQ(f1.sum_q, 0.0);
    // Two points at opposite corners: root at level 0 with two children.
    embed::build_bh_tree(tree, std::vector<double>{0.0, 0.0, 1.0, 1.0});
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].level, 0);
    EXPECT_EQ(tree.nodes[0].n_children, 2);
    // Identical points: one leaf of mass n.
    embed::build_bh_tree(tree, std::vector<double>(20, 3.0));
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].mass, 10.0);
    // Empty input leaves no node.
    embed::build_bh_tree(tree, std::vector<double>{});
    EXPECT_TRUE(tree.nodes.empty());
    // Box edge maps to the last cell, NaN and far values to 0.
    EXPECT_EQ(embed::bh_grid_coordinate<double>(4294967296.0), 0xFFFFFFFFu);
    EXPECT_EQ(embed::bh_grid_coordinate<double>(std::nan("")), 0u);
    EXPECT_EQ(embed::bh_grid_coordinate<double>(-0.5), 0u);
    // x bits go to even positions and y bits to odd ones, so x = 1 gives 1 and y = 1 gives 2.
    EXPECT_EQ(embed::morton_interleave(1, 0), 1u);
    EXPECT_EQ(embed::morton_interleave(0, 1), 2u);
}

TEST(BhTree, DepthCapAndQuickForces) {
    const std::vector<double> c = uniform_points(2000, 5);
    // Caps 0 and 1 are both stored as 1, and 40 is clamped to 32; at depth 1 a tree over 2000
    // points keeps at most a root and four children.
    for (std::uint32_t cap : {0u, 1u}) {
        BhTree<double> tree = embed::bh_tree_new<double>(cap);
        EXPECT_EQ(*tree.max_depth, 1u);
        embed::build_bh_tree(tree, c);
        EXPECT_LE(tree.nodes.size(), 5u);
    }
    EXPECT_EQ(*embed::bh_tree_new<double>(40u).max_depth, 32u);

    // Quick forces with a deep cap track the per-point walk.
    BhTree<double> tree = embed::bh_tree_new<double>(7u);
    embed::build_bh_tree(tree, c);
    std::vector<BhForce<double>> leaf(tree.nodes.size());
    // One force per node is filled with theta² = 0.25, that is theta 0.5.
    embed::bh_leaf_forces(tree, 0.25, leaf);
    double z = 0, z_ref = 0, num = 0, den = 0;
    for (std::size_t i = 0; i < 2000; ++i) {
        // Each point's force comes from its leaf's force and the point's own position; the bounds
        // (5% on Z, 15% on forces) are looser than for the per-point walk.
        const auto f = embed::bh_point_force_from_leaf(tree, c, leaf, i);
        const auto e = exact_force(c, nullptr, i);
        z += f.sum_q;
        z_ref += e.sum_q;
        num += (f.fx - e.fx) * (f.fx - e.fx) + (f.fy - e.fy) * (f.fy - e.fy);
        den += e.fx * e.fx + e.fy * e.fy;
    }
    EXPECT_LT(std::fabs(z - z_ref) / z_ref, 0.05);
    EXPECT_LT(std::sqrt(num / den), 0.15);
    // A leaf holding one point returns its leaf force unchanged.
    for (std::size_t i = 0; i < 2000; ++i) {
        // leaf_of_point maps a point to its leaf node; with unit masses, a leaf of mass 1 holds
        // only that point.
        const std::uint32_t l = tree.leaf_of_point[i];
        if (tree.nodes[l].mass == 1.0) {
            const auto f = embed::bh_point_force_from_leaf(tree, c, leaf, i);
            EXPECT_EQ(f.fx, leaf[l].fx);
            EXPECT_EQ(f.sum_q, leaf[l].sum_q);
            break;
        }
    }
}

TEST(BhTree, FloatAgreesWithDouble) {
    const std::vector<double> c = uniform_points(1000, 9);
    // The float coordinates are cast from the same doubles and the reference stays in double, so
    // the 3% bound covers float rounding plus the theta 0.5 grouping.
    std::vector<float> cf(c.begin(), c.end());
    BhTree<float> tf = embed::bh_tree_new<float>(std::nullopt);
    embed::build_bh_tree(tf, cf);
    std::vector<std::uint32_t> stack;
    double z = 0, z_ref = 0;
    for (std::size_t i = 0; i < 1000; ++i) {
        z += embed::bh_tree_force(tf, cf[2 * i], cf[2 * i + 1], 0.25f, embed::kBhSkipNone, stack).sum_q;
        z_ref += exact_force(c, nullptr, i).sum_q;
    }
    EXPECT_LT(std::fabs(z - z_ref) / z_ref, 0.03);
}
