// Barnes-Hut quadtree over two-dimensional points: a linear, compressed
// quadtree built from 64-bit Morton keys on a 2^32 x 2^32 grid fitted to the
// points' bounding box. Nodes are ranges of the key-sorted points, stored in
// breadth-first order; every inner node sits at the depth of the smallest grid
// cell holding all its points. Optional per-point masses (ForceAtlas2) weight
// the centres; without them each point weighs 1 (t-SNE).
//
// The t-SNE repulsion walks the tree with bh_tree_force; the quick variant
// (depth cap) computes one force per leaf and derives each point's force from
// its leaf's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvex::embed {

template <class T>
struct BhNode {
    T com_x = T(0);
    T com_y = T(0);
    T mass = T(0);
    std::int32_t first_child = -1;  // -1: leaf
    std::uint8_t n_children = 0;    // consecutive nodes from first_child
    std::uint8_t level = 32;        // grid depth of an inner node (0 = whole box)
};

struct BhRange {
    std::uint32_t start;  // positions [start, end) of sorted_keys
    std::uint32_t end;
};

struct BhKey {
    std::uint64_t key;
    std::uint32_t point;
};

// Repulsion of a query: the unnormalised force and the sum of the kernel
// values q = 1 / (1 + d2), each weighted by mass.
template <class T>
struct BhForce {
    T fx = T(0);
    T fy = T(0);
    T sum_q = T(0);
};

template <class T>
struct BhTree {
    std::vector<BhNode<T>> nodes;          // node 0 is the root
    std::vector<BhRange> point_ranges;     // one per node
    std::vector<BhKey> sorted_keys;        // sorted by (key, point)
    std::vector<T> cell_width2;            // 33 entries: (side / 2^L)^2
    std::vector<std::uint32_t> leaf_of_point;  // filled only with a depth cap
    std::optional<std::uint32_t> max_depth;    // clamped to 1..32
};

// Skip value of bh_tree_force that skips nothing.
inline constexpr std::uint32_t kBhSkipNone = 0xFFFFFFFFu;

// An empty tree; a given cap is clamped to 1..32.
template <class T>
BhTree<T> bh_tree_new(std::optional<std::uint32_t> max_depth);

// Grid coordinate of a scaled offset: 0 for NaN, values not above -1 or not
// below 2^64; otherwise truncated towards zero and capped at 2^32 - 1.
template <class T>
std::uint32_t bh_grid_coordinate(T u);

// Interleaves x into the even and y into the odd bits.
std::uint64_t morton_interleave(std::uint32_t x, std::uint32_t y);

// Rebuilds `tree` over floor(coords.size() / 2) points given as x0, y0, x1,
// y1, ...; `masses` (optional) must hold one entry per point, else internal
// fault. Storage is kept from build to build.
template <class T>
void build_bh_tree(BhTree<T>& tree, const std::vector<T>& coords, const std::vector<T>* masses = nullptr);

// Repulsion at (x, y): a node is opened when cell_width2[level] >= theta2 *
// d2, leaves within 1e-6 of the query are skipped, node `skip` is ignored.
// The tree must have a node; `stack` is the caller's scratch.
template <class T>
BhForce<T> bh_tree_force(const BhTree<T>& tree, T x, T y, T theta2, std::uint32_t skip,
                         std::vector<std::uint32_t>& stack);

// Quick variant: out[i] = force of the tree at leaf i's centre, leaf i itself
// skipped; inner-node slots are left alone. `out` must have a slot per node.
template <class T>
void bh_leaf_forces(const BhTree<T>& tree, T theta2, std::vector<BhForce<T>>& out);

// Quick variant: point i's force from its leaf's, adding the other points of
// the leaf as one body at their centre (unit masses). Needs a capped tree.
template <class T>
BhForce<T> bh_point_force_from_leaf(const BhTree<T>& tree, const std::vector<T>& coords,
                                    const std::vector<BhForce<T>>& leaf_forces, std::size_t i);

}  // namespace quorvex::embed
