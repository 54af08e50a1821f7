/*
 * Turns single-linkage rows, where node n + i is row i and ids below n are points, into a
 * condensed tree and reads clusters back out of it. condense_tree walks the linkage top-down from
 * node 2 * rows, giving each surviving split two fresh ids and recording a row for every point as
 * it drops out. leaf_clusters picks clusters that never split, cluster_labels_from_leaves maps
 * points to a chosen cluster list through a disjoint set, and cluster_membership_strengths scores
 * labelled points from their lambdas. Labels and strengths must use the same cluster list, since
 * both number clusters by ascending id.
 */
#include "evoc/condensed_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.h"
#include "evoc/disjoint_set.h"

namespace quorvex::evoc {

namespace {

template <class T>
const LinkageRow<T>& row_of(const std::vector<LinkageRow<T>>& linkage, std::size_t node, std::size_t n) {
    // The check stops on a point id or an id past the rows before any indexing happens.
    QV_CHECK(node >= n && node - n < linkage.size(), "condensed tree: node beyond the linkage rows");
    return linkage[node - n];
}

// Walks the subtree of `node` (second child first); calls on_node for
// every id in that order.
template <class T, class F>
void walk_subtree(const std::vector<LinkageRow<T>>& linkage, std::size_t node, std::size_t n,
                  std::vector<std::size_t>& stack, F&& on_node) {
    // The caller's stack keeps its capacity across walks; clearing drops anything left from an
    // earlier walk.
    stack.clear();
    stack.push_back(node);
    while (!stack.empty()) {
        const std::size_t x = stack.back();
        stack.pop_back();
        on_node(x);
        if (x >= n) {
            const LinkageRow<T>& r = row_of(linkage, x, n);
            // Right is pushed last and popped next, so the right subtree is visited before the
            // left and every node before its descendants.
            stack.push_back(r.left);
            stack.push_back(r.right);
        }
    }
}

// Example: in {5, 8, 11}, id 8 gives 1 and id 9 gives the size_t maximum.
std::size_t rank_in(const std::vector<std::size_t>& sorted, std::size_t id) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), id);
    return it != sorted.end() && *it == id ? static_cast<std::size_t>(it - sorted.begin())
                                           : std::numeric_limits<std::size_t>::max();
}

}  // namespace

template <class T>
std::vector<std::size_t> subtree_nodes(const std::vector<LinkageRow<T>>& linkage, std::size_t node, std::size_t n) {
    std::vector<std::size_t> out, stack;
    walk_subtree(linkage, node, n, stack, [&](std::size_t x) { out.push_back(x); });
    return out;
}

template <class T>
CondensedTree<T> condense_tree(const std::vector<LinkageRow<T>>& linkage, std::size_t n,
                               std::size_t min_cluster_size) {
    CondensedTree<T> tree;
    tree.root = n;
    if (linkage.empty()) return tree;
    const std::size_t root = 2 * linkage.size();
    // relabel maps a linkage node to the condensed cluster it currently belongs to; ignore marks
    // nodes whose points already left, so the main loop skips them.
    std::vector<std::size_t> relabel(root + 1, 0);
    std::vector<unsigned char> ignore(root + 1, 0);
    relabel[root] = n;
    std::size_t next = n + 1;
    auto size_of = [&](std::size_t c) { return c < n ? std::size_t(1) : row_of(linkage, c, n).size; };
    std::vector<std::size_t> stack;
    // Points under `node` leave `parent` at `lambda`; its cluster nodes are
    // flagged so that the main walk skips them.
    auto leave = [&](std::size_t node, std::size_t parent, T lambda) {
        walk_subtree(linkage, node, n, stack, [&](std::size_t x) {
            QV_CHECK(x <= root, "condensed tree: node beyond the root");
            if (x < n)
                tree.rows.push_back(CondensedRow<T>{parent, x, 1, lambda});
            else
                ignore[x] = 1;
        });
    };
    // Preorder matters: a node's relabel entry is written while its parent is processed, before
    // the node itself is reached.
    const std::vector<std::size_t> order = subtree_nodes(linkage, root, n);
    for (std::size_t x : order) {
        if (x < n || ignore[x]) continue;
        const LinkageRow<T>& r = row_of(linkage, x, n);
        // Example: distance 0.5 gives lambda 2; a zero, negative or NaN distance fails the test
        // and gives +inf.
        const T lambda = r.distance > T(0) ? T(1) / r.distance : std::numeric_limits<T>::infinity();
        const std::size_t p = relabel[x];
        const std::size_t l = r.left, rr = r.right;
        QV_CHECK(l <= root && rr <= root, "condensed tree: child beyond the root");
        const std::size_t sl = size_of(l), sr = size_of(rr);
        const bool big_l = sl >= min_cluster_size, big_r = sr >= min_cluster_size;
        // Both sides large: each becomes a new cluster, so with n = 10 the first such split makes
        // 11 for the left and 12 for the right.
        if (big_l && big_r) {
            relabel[l] = next;
            tree.rows.push_back(CondensedRow<T>{p, next, sl, lambda});
            relabel[rr] = next + 1;
            tree.rows.push_back(CondensedRow<T>{p, next + 1, sr, lambda});
            next += 2;
        } else if (!big_l && !big_r) {
            leave(l, p, lambda);
            leave(rr, p, lambda);
        } else if (!big_l) {
            relabel[rr] = p;
            leave(l, p, lambda);
        } else {
            relabel[l] = p;
            leave(rr, p, lambda);
        }
    }
    return tree;
}

// A cluster counts as split when some row under it has child_size above 1. Scanning ids upward
// from the root returns them ascending, and the root itself is returned when it only sheds points;
// no rows give no leaves.
template <class T>
std::vector<std::size_t> leaf_clusters(const CondensedTree<T>& tree) {
    std::vector<std::size_t> leaves;
    if (tree.rows.empty()) return leaves;
    std::size_t max_id = 0;
    for (const auto& r : tree.rows) max_id = std::max({max_id, r.parent, r.child});
    std::vector<unsigned char> is_parent(max_id + 1, 0), split(max_id + 1, 0);
    for (const auto& r : tree.rows) {
        is_parent[r.parent] = 1;
        if (r.child_size > 1) split[r.parent] = 1;
    }
    for (std::size_t id = tree.root; id <= max_id; ++id)
        if (is_parent[id] && !split[id]) leaves.push_back(id);
    return leaves;
}

// Every row is united except those whose child is a selected cluster, which cuts the tree just
// above each selection. Each point's find result is looked up in the sorted selection and its rank
// becomes the label, so clusters {14, 12} label points under 12 with 0 and under 14 with 1.
// Results at or below root_min, the smallest parent id, or outside the selection leave -1.
template <class T>
std::vector<std::int64_t> cluster_labels_from_leaves(const CondensedTree<T>& tree,
                                                     const std::vector<std::size_t>& clusters, std::size_t n_points) {
    std::vector<std::int64_t> labels(n_points, -1);
    if (clusters.empty()) return labels;
    std::vector<std::size_t> sorted = clusters;
    std::sort(sorted.begin(), sorted.end());
    std::size_t max_id = 0;
    std::size_t root_min = std::numeric_limits<std::size_t>::max();
    for (const auto& r : tree.rows) {
        max_id = std::max({max_id, r.parent, r.child});
        root_min = std::min(root_min, r.parent);
    }
    DisjointSet set(max_id + 1);
    for (const auto& r : tree.rows)
        if (!std::binary_search(sorted.begin(), sorted.end(), r.child)) set.unite(r.parent, r.child);
    for (std::size_t p = 0; p < n_points; ++p) {
        const std::size_t k = set.find(p);
        if (k <= root_min) continue;
        const std::size_t rank = rank_in(sorted, k);
        if (rank != std::numeric_limits<std::size_t>::max()) labels[p] = static_cast<std::int64_t>(rank);
    }
    return labels;
}

// lambda_max of a selected cluster is the largest lambda at which a point row leaves it directly.
// Each labelled point's row then gives min(lambda, lambda_max) / lambda_max; e.g. lambda_max 4 and
// a point leaving at 2 give 0.5. A zero lambda_max or an infinite or NaN lambda gives 1, and
// unlabelled points stay 0.
template <class T>
std::vector<T> cluster_membership_strengths(const CondensedTree<T>& tree, const std::vector<std::size_t>& clusters,
                                            const std::vector<std::int64_t>& labels) {
    std::vector<T> strengths(labels.size(), T(0));
    std::vector<std::size_t> sorted = clusters;
    std::sort(sorted.begin(), sorted.end());
    std::vector<T> lambda_max(sorted.size(), T(0));
    constexpr std::size_t kMissing = std::numeric_limits<std::size_t>::max();
    for (const auto& r : tree.rows) {
        if (r.child_size != 1) continue;
        const std::size_t c = rank_in(sorted, r.parent);
        if (c != kMissing && r.lambda > lambda_max[c]) lambda_max[c] = r.lambda;
    }
    for (const auto& r : tree.rows) {
        // Skips cluster rows, whose ids run from the root up, and points beyond the label vector.
        if (r.child >= tree.root || r.child >= labels.size()) continue;
        const std::int64_t l = labels[r.child];
        if (l < 0) continue;
        QV_CHECK(static_cast<std::size_t>(l) < sorted.size(), "membership strengths: label beyond the clusters");
        const T p = lambda_max[static_cast<std::size_t>(l)];
        if (p == T(0) || std::isinf(r.lambda) || std::isnan(r.lambda))
            strengths[r.child] = T(1);
        else
            strengths[r.child] = std::min(r.lambda, p) / p;
    }
    return strengths;
}

// Instantiates the five templates for float and double.
#define QV_INSTANTIATE(T)                                                                                          \
    template std::vector<std::size_t> subtree_nodes<T>(const std::vector<LinkageRow<T>>&, std::size_t,             \
                                                       std::size_t);                                               \
    template CondensedTree<T> condense_tree<T>(const std::vector<LinkageRow<T>>&, std::size_t, std::size_t);       \
    template std::vector<std::size_t> leaf_clusters<T>(const CondensedTree<T>&);                                   \
    template std::vector<std::int64_t> cluster_labels_from_leaves<T>(const CondensedTree<T>&,                      \
                                                                     const std::vector<std::size_t>&, std::size_t); \
    template std::vector<T> cluster_membership_strengths<T>(const CondensedTree<T>&,                               \
                                                            const std::vector<std::size_t>&,                       \
                                                            const std::vector<std::int64_t>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::evoc
