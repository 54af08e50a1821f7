// The ball tree: a binary tree of balls (centre and radius) over the rows of
// a matrix, at most 64 rows per leaf, rows stored in leaf order. Searched
// best first for the nearest neighbours of every stored point, with a
// budget of examined points (exact when the budget covers every row).
//
// Squared Euclidean and cosine distances only: the pruning bound does not
// hold for Manhattan distance, which is refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/knn_result.h"
#include "core/random.h"
#include "core/result.h"

namespace quorvex::ann {

inline constexpr std::size_t kBallLeafSize = 64;
// Nodes of more members pick their second pivot as the farthest member and
// refine once; smaller ones draw it by distance and refine up to five times.
inline constexpr std::size_t kBallWeightedDrawMax = 500;

template <class T>
struct BallNode {
    static constexpr std::uint32_t kLeaf = 1, kInternal = 2;
    std::uint32_t kind = kLeaf;
    std::uint32_t start_or_left = 0;  // leaf: first position in leaf order; internal: left child
    std::uint32_t count_or_right = 0; // leaf: member count; internal: right child
    std::uint32_t centre = 0;         // row of `centres`, the node's own index
    T radius = T(0);                  // largest metric distance from the centre to a member
};

template <class T>
struct BallTree {
    std::vector<T> data;                   // n x dim, row-major, in leaf order
    std::vector<T> norms;                  // Cosine: L2 norm per stored row
    std::vector<BallNode<T>> nodes;        // pre-order; the left child follows its parent
    std::vector<T> centres;                // one row per node
    std::vector<T> centre_norms;           // Cosine: L2 norm per centre
    std::vector<std::uint64_t> members;    // 0 .. n - 1
    std::vector<std::uint64_t> input_ids;  // input row of every stored row
    std::size_t dim = 0;
    std::size_t n = 0;
    std::uint32_t root = 0;
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;
};

// Node of the tree while it is built: a leaf with its members (input rows)
// or an internal node with centre, children and radius.
template <class T>
struct BuildNode {
    bool leaf = true;
    std::vector<std::uint64_t> members;
    std::vector<T> centre;
    std::uint64_t left = 0, right = 0;
    T radius = T(0);
};

// Mean of the members' rows (sums in member order, divided by the count);
// zeros for no members.
template <class T>
std::vector<T> rows_centroid(const std::vector<T>& data, const std::vector<std::uint64_t>& members, std::size_t dim);

// Largest metric distance from `centre` to a member's row, from 0, NaN
// ignored.
template <class T>
T ball_radius(const std::vector<T>& centre, const std::vector<T>& data, const std::vector<std::uint64_t>& members,
              std::size_t dim, core::DistanceMetric metric);

// Members nearer (or as near) to pivot a than to pivot b go left, the rest
// (NaN included) right, both in member order.
template <class T>
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split_by_pivots(
    const std::vector<T>& data, const std::vector<std::uint64_t>& members, std::size_t dim, const T* pivot_a,
    const T* pivot_b, core::DistanceMetric metric);

// Builds the subtree of `members` into `nodes` (pre-order); returns its
// root's index. Children are built concurrently above `fork_depth`.
template <class T>
std::size_t build_ball_node(const std::vector<T>& data, std::size_t dim, std::vector<std::uint64_t> members,
                            std::vector<BuildNode<T>>& nodes, core::ChaCha12 generator, core::DistanceMetric metric,
                            std::size_t depth, std::size_t fork_depth);

// ceil(log2(threads)) computed in single precision, saturating.
std::size_t ball_tree_fork_depth(std::size_t threads);

// Builds the tree (the metric is parsed here; an unknown name prints the
// metric warning and uses squared Euclidean distance). Manhattan is refused
// with DistanceNotSupported, 2^32 rows or more with InvalidParameter.
template <class T>
core::Result<BallTree<T>, core::AnnError> build_ball_tree(const core::DenseMatrix<T>& data,
                                                          const std::string& metric, std::uint64_t seed);

// As build_ball_tree with an explicit fork depth (the tree never depends
// on it).
template <class T>
core::Result<BallTree<T>, core::AnnError> build_ball_tree_forked(const core::DenseMatrix<T>& data,
                                                                 const std::string& metric, std::uint64_t seed,
                                                                 std::size_t fork_depth);

// The nearest stored points of stored row `query`, as (input row,
// distance) ascending by (distance, stored row). The search stops once the
// examined points reach the budget (absent: trunc(0.05 n)), checked after
// whole leaves, but never before it holds min(k, n) entries.
template <class T>
core::Result<std::vector<std::pair<std::uint64_t, T>>, core::AnnError> ball_tree_query_point(
    const BallTree<T>& tree, std::size_t query, std::size_t k, std::optional<std::uint64_t> budget, bool verbose,
    std::atomic<std::uint64_t>& counter);

// Every stored point's neighbours, in input row order; distances (clamped
// at 0) only with `return_dist`. k = 0 gives empty lists.
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_ball_tree(const BallTree<T>& tree, std::size_t k,
                                                                 std::optional<std::uint64_t> budget,
                                                                 bool return_dist, bool verbose);

}  // namespace quorvex::ann
