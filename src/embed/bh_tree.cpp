/*
 * Builds and queries a Barnes-Hut quadtree for two-dimensional repulsion. build_bh_tree computes
 * the bounding box in parallel pieces, maps each point to a 32-bit grid cell per axis, sorts the
 * Morton keys, and splits node ranges breadth-first at the first quadrant where their keys differ.
 * Centres of mass are then filled for leaves in parallel and for inner nodes bottom-up by walking
 * the nodes in reverse. bh_tree_force walks the tree with an explicit stack; the quick variant
 * evaluates it once per leaf and corrects for the point's own leaf, which needs leaf_of_point,
 * built only when a depth cap is set.
 */
#include "embed/bh_tree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/fault.h"
#include "core/parallel.h"
#include "linalg/elementwise.h"

namespace quorvex::embed {

namespace {

// Chunk size of the parallel passes; per-piece boxes are stored by piece index, so the merge does
// not depend on thread scheduling.
constexpr std::size_t kPiece = 1024;

// Moves bit k of v to bit 2k, halving the group width at each mask step: v = 0b11 becomes 0b0101.
std::uint64_t spread_bits(std::uint32_t v) {
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x << 2)) & 0x3333333333333333ull;
    x = (x | (x << 1)) & 0x5555555555555555ull;
    return x;
}

// __builtin_clzll is undefined for zero, hence the explicit 64.
int leading_zeros(std::uint64_t x) {
    return x == 0 ? 64 : __builtin_clzll(x);
}

}  // namespace

// Example: (x, y) = (1, 1) gives 3 and (2, 0) gives 4; bit 31 of y and x land in bits 63 and 62,
// so the top bit pair is the level-0 quadrant.
std::uint64_t morton_interleave(std::uint32_t x, std::uint32_t y) {
    return spread_bits(x) | (spread_bits(y) << 1);
}

template <class T>
std::uint32_t bh_grid_coordinate(T u) {
    // The negated comparisons send NaN to 0, and the 2^64 bound keeps the conversion to uint64 in
    // range; values in (-1, 0] truncate to 0.
    const T upper = std::ldexp(T(1), 64);
    if (!(u > T(-1)) || !(u < upper)) return 0;
    const std::uint64_t v = u <= T(0) ? 0 : static_cast<std::uint64_t>(u);
    // The box's maximum scales to exactly 2^32, so capping puts it in the last cell instead of
    // wrapping.
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

template <class T>
BhTree<T> bh_tree_new(std::optional<std::uint32_t> max_depth) {
    BhTree<T> tree;
    if (max_depth) tree.max_depth = std::clamp<std::uint32_t>(*max_depth, 1, 32);
    return tree;
}

template <class T>
void build_bh_tree(BhTree<T>& tree, const std::vector<T>& coords, const std::vector<T>* masses) {
    const std::size_t n = coords.size() / 2;
    // Point indices and range bounds are stored as 32-bit values, hence the size limit.
    if (masses != nullptr) QV_CHECK(masses->size() == n, "masses must have one entry per point");
    QV_CHECK(n < 0x7FFFFFFFull, "too many points for the quadtree");
    tree.nodes.clear();
    tree.point_ranges.clear();
    tree.sorted_keys.clear();
    tree.leaf_of_point.clear();
    // An empty input leaves no nodes, so a later bh_tree_force call fails its check.
    if (n == 0) {
        tree.cell_width2.clear();
        return;
    }

    // Bounding box, NaN coordinates ignored; fixed pieces merged in order.
    const T inf = std::numeric_limits<T>::infinity();
    const std::size_t n_pieces = (n + kPiece - 1) / kPiece;
    std::vector<std::array<T, 4>> boxes(n_pieces);
    core::parallel_chunks(n, kPiece, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        std::array<T, 4> b{inf, -inf, inf, -inf};
        for (std::size_t i = lo; i < hi; ++i) {
            const T x = coords[2 * i], y = coords[2 * i + 1];
            b[0] = linalg::nan_min(b[0], x);
            b[1] = linalg::nan_max(b[1], x);
            b[2] = linalg::nan_min(b[2], y);
            b[3] = linalg::nan_max(b[3], y);
        }
        boxes[c] = b;
    });
    // Starting from infinities lets the first finite piece replace the accumulator's bounds.
    linalg::BoundingBoxAcc<T> box{0, inf, -inf, inf, -inf};
    box = linalg::merge_bounding_boxes(box, boxes);

    const T width = box.max_x - box.min_x;
    const T height = box.max_y - box.min_y;
    const T grid = std::ldexp(T(1), 32);
    // A zero-width axis gets scale 0, so every point shares grid coordinate 0 on it instead of
    // dividing by zero.
    const T sx = width > T(0) ? grid / width : T(0);
    const T sy = height > T(0) ? grid / height : T(0);
    // The larger side bounds the cells on both axes: width 8 and height 2 give side 8, so level 3
    // cells have width 1 and cell_width2[3] = 1.
    const T side = (std::isnan(width) || height > width) ? height : width;
    tree.cell_width2.resize(33);
    for (int l = 0; l <= 32; ++l) {
        const T w = side / std::ldexp(T(1), l);
        tree.cell_width2[static_cast<std::size_t>(l)] = w * w;
    }

    tree.sorted_keys.resize(n);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            const std::uint32_t gx = bh_grid_coordinate<T>((coords[2 * i] - box.min_x) * sx);
            const std::uint32_t gy = bh_grid_coordinate<T>((coords[2 * i + 1] - box.min_y) * sy);
            // The point index rides with the key to break ties in the sort and to map sorted
            // positions back to coordinates.
            tree.sorted_keys[i] = BhKey{morton_interleave(gx, gy), static_cast<std::uint32_t>(i)};
        },
        kPiece);
    // (key, point) is a total order, so the layout never depends on the sort.
    std::sort(tree.sorted_keys.begin(), tree.sorted_keys.end(), [](const BhKey& a, const BhKey& b) {
        return a.key != b.key ? a.key < b.key : a.point < b.point;
    });

    // Without a cap, splitting stops only at the 32 grid bits per axis.
    const std::uint32_t cap = tree.max_depth.value_or(32);
    // Every split yields at least two children and leaves hold at least one point, so the tree has
    // at most 2n - 1 nodes.
    tree.nodes.reserve(2 * n - 1);
    tree.point_ranges.reserve(2 * n - 1);
    tree.nodes.push_back(BhNode<T>{});
    tree.point_ranges.push_back(BhRange{0, static_cast<std::uint32_t>(n)});
    // The bound is re-read as children are appended, which processes nodes breadth-first and keeps
    // each node's children consecutive.
    for (std::size_t j = 0; j < tree.nodes.size(); ++j) {
        const BhRange range = tree.point_ranges[j];
        if (range.end - range.start <= 1) continue;
        const std::uint64_t a = tree.sorted_keys[range.start].key;
        const std::uint64_t b = tree.sorted_keys[range.end - 1].key;
        // Equal first and last keys mean every point shares one grid cell, so the range cannot be
        // split and stays a multi-point leaf.
        if (a == b) continue;
        // Counts the shared leading bit pairs: if a ^ b has its top set bit at 59, clz is 4, level
        // is 2 and the mask below is 3 << 58.
        const std::uint32_t level = static_cast<std::uint32_t>(leading_zeros(a ^ b) / 2);
        // With a cap, a range whose split would reach that depth stays a leaf holding several
        // points.
        if (level >= cap) continue;
        // Keys are sorted and share all higher bits, so equal masked values form contiguous runs,
        // one per occupied quadrant.
        const std::uint64_t mask = 3ull << (62 - 2 * level);
        const std::int32_t first = static_cast<std::int32_t>(tree.nodes.size());
        // The two-bit mask allows at most four children, and a != b guarantees at least two.
        std::uint8_t count = 0;
        std::uint32_t p = range.start;
        while (p < range.end) {
            const std::uint64_t quadrant = tree.sorted_keys[p].key & mask;
            std::uint32_t q = p + 1;
            while (q < range.end && (tree.sorted_keys[q].key & mask) == quadrant) ++q;
            tree.nodes.push_back(BhNode<T>{});
            tree.point_ranges.push_back(BhRange{p, q});
            ++count;
            p = q;
        }
        BhNode<T>& node = tree.nodes[j];
        node.level = static_cast<std::uint8_t>(level);
        node.first_child = first;
        node.n_children = count;
    }

    const std::size_t n_nodes = tree.nodes.size();
    core::parallel_for(
        0, n_nodes,
        [&](std::size_t j) {
            BhNode<T>& node = tree.nodes[j];
            // Inner nodes are skipped here and summed from their children afterwards.
            if (node.first_child != -1) return;
            const BhRange range = tree.point_ranges[j];
            const std::uint32_t first = tree.sorted_keys[range.start].point;
            // Offsets from the first point keep the sums small when coordinates are large compared
            // to the leaf's spread.
            const T cx = coords[2 * first], cy = coords[2 * first + 1];
            T mass = T(0), ex = T(0), ey = T(0);
            for (std::uint32_t k = range.start; k < range.end; ++k) {
                const std::uint32_t p = tree.sorted_keys[k].point;
                const T m = masses != nullptr ? (*masses)[p] : T(1);
                mass += m;
                ex += m * (coords[2 * p] - cx);
                ey += m * (coords[2 * p + 1] - cy);
            }
            const T inv = T(1) / mass;
            node.mass = mass;
            node.com_x = cx + ex * inv;
            node.com_y = cy + ey * inv;
        },
        kPiece);
    // Children are always appended after their parent, so walking indices downwards finishes every
    // child before its parent.
    for (std::size_t j = n_nodes; j-- > 0;) {
        BhNode<T>& node = tree.nodes[j];
        if (node.first_child == -1) continue;
        T mass = T(0), sx_m = T(0), sy_m = T(0);
        for (std::size_t c = 0; c < node.n_children; ++c) {
            const BhNode<T>& child = tree.nodes[static_cast<std::size_t>(node.first_child) + c];
            mass += child.mass;
            sx_m += child.mass * child.com_x;
            sy_m += child.mass * child.com_y;
        }
        const T inv = T(1) / mass;
        node.mass = mass;
        node.com_x = sx_m * inv;
        node.com_y = sy_m * inv;
    }

    // Only the quick variant reads this map, and it is built only when a cap is set.
    if (tree.max_depth) {
        tree.leaf_of_point.resize(n, 0);
        for (std::size_t j = 0; j < n_nodes; ++j) {
            if (tree.nodes[j].first_child != -1) continue;
            const BhRange range = tree.point_ranges[j];
            for (std::uint32_t k = range.start; k < range.end; ++k)
                tree.leaf_of_point[tree.sorted_keys[k].point] = static_cast<std::uint32_t>(j);
        }
    }
}

template <class T>
BhForce<T> bh_tree_force(const BhTree<T>& tree, T x, T y, T theta2, std::uint32_t skip,
                         std::vector<std::uint32_t>& stack) {
    QV_CHECK(!tree.nodes.empty(), "force query on an empty quadtree");
    BhForce<T> f;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        // Skipping compares node indices, so skipping a leaf drops all of its points.
        if (i == skip) continue;
        const BhNode<T>& node = tree.nodes[i];
        const T dx = x - node.com_x;
        const T dy = y - node.com_y;
        const T d2 = dx * dx + dy * dy;
        if (node.first_child != -1) {
            // theta2 is theta squared: with theta2 = 0.25 and cell_width2 = 4, a node at distance
            // 3 is opened (4 >= 2.25), while one at distance 5 counts as a single body (4 < 6.25).
            if (tree.cell_width2[node.level] >= theta2 * d2) {
                const std::uint32_t first = static_cast<std::uint32_t>(node.first_child);
                for (std::uint32_t c = 0; c < node.n_children; ++c) stack.push_back(first + c);
                continue;
            }
        } else if (d2 <= T(1e-12)) {
            continue;
        }
        // Student-t kernel: at d2 = 1, q = 0.5 and each unit of mass adds 0.25 times the offset to
        // the force.
        const T q = T(1) / (T(1) + d2);
        const T mq2 = node.mass * (q * q);
        f.fx += dx * mq2;
        f.fy += dy * mq2;
        f.sum_q += node.mass * q;
    }
    return f;
}

template <class T>
void bh_leaf_forces(const BhTree<T>& tree, T theta2, std::vector<BhForce<T>>& out) {
    const std::size_t n_nodes = tree.nodes.size();
    QV_CHECK(out.size() >= n_nodes, "one leaf-force slot per node is needed");
    // Each chunk of 256 nodes has its own stack, so workers share no scratch.
    core::parallel_chunks(n_nodes, 256, [&](std::size_t, std::size_t lo, std::size_t hi) {
        std::vector<std::uint32_t> stack;
        stack.reserve(128);
        for (std::size_t j = lo; j < hi; ++j) {
            const BhNode<T>& node = tree.nodes[j];
            if (node.first_child != -1) continue;
            // Skipping leaf j leaves out the pairs inside the leaf; bh_point_force_from_leaf adds
            // them back per point.
            out[j] = bh_tree_force(tree, node.com_x, node.com_y, theta2, static_cast<std::uint32_t>(j), stack);
        }
    });
}

template <class T>
BhForce<T> bh_point_force_from_leaf(const BhTree<T>& tree, const std::vector<T>& coords,
                                    const std::vector<BhForce<T>>& leaf_forces, std::size_t i) {
    // An uncapped tree has an empty leaf map, so this check fails.
    QV_CHECK(i < tree.leaf_of_point.size(), "the quadtree keeps no leaf map (no depth cap)");
    const std::uint32_t leaf = tree.leaf_of_point[i];
    const BhNode<T>& node = tree.nodes[leaf];
    BhForce<T> f = leaf_forces[leaf];
    const T m = node.mass;
    // With unit masses, the other m - 1 points sit at c' = (m * com - x) / (m - 1), so x - c' = m
    // / (m - 1) * (x - com): m = 2, com = 0 and x = 1 put the other point at -1.
    if (m > T(1)) {
        const T ratio = m / (m - T(1));
        const T tx = ratio * (coords[2 * i] - node.com_x);
        const T ty = ratio * (coords[2 * i + 1] - node.com_y);
        const T u = T(1) / (T(1) + tx * tx + ty * ty);
        // The other points are treated as one body of mass m - 1 at their centre.
        const T wu2 = (m - T(1)) * (u * u);
        f.fx += tx * wu2;
        f.fy += ty * wu2;
        f.sum_q += (m - T(1)) * u;
    }
    return f;
}

#define QV_INSTANTIATE(T)                                                                                      \
    template std::uint32_t bh_grid_coordinate<T>(T);                                                           \
    template BhTree<T> bh_tree_new<T>(std::optional<std::uint32_t>);                                           \
    template void build_bh_tree<T>(BhTree<T>&, const std::vector<T>&, const std::vector<T>*);                  \
    template BhForce<T> bh_tree_force<T>(const BhTree<T>&, T, T, T, std::uint32_t, std::vector<std::uint32_t>&); \
    template void bh_leaf_forces<T>(const BhTree<T>&, T, std::vector<BhForce<T>>&);                            \
    template BhForce<T> bh_point_force_from_leaf<T>(const BhTree<T>&, const std::vector<T>&,                   \
                                                    const std::vector<BhForce<T>>&, std::size_t);
// Instantiates every function for float and double.
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
