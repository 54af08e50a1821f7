// The ball tree build: pivots, centroid refinement, fork-join near the
// root, an explicit stack below, and the flattening into leaf order.
#include <cmath>
#include <limits>
#include <utility>

#include "ann/ball_tree.h"
#include "ann/cluster_partition.h"
#include "core/parallel.h"
#include "core/sampling.h"
#include "core/saturate.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

// Metric distance between two vectors, norms taken from the vectors.
template <class T>
T vector_distance(const T* a, const T* b, std::size_t dim, core::DistanceMetric metric) {
    // Cosine recomputes both L2 norms on each call, because build-time rows and centroids carry no
    // stored norms; every other metric is measured as squared Euclidean distance.
    if (metric == core::DistanceMetric::Cosine)
        return distance::cosine_distance(distance::dot(a, b, dim), distance::l2_norm(a, dim),
                                         distance::l2_norm(b, dim));
    return distance::squared_euclidean(a, b, dim);
}

template <class T>
const T* row_of(const std::vector<T>& data, std::uint64_t r, std::size_t dim) {
    return data.data() + static_cast<std::size_t>(r) * dim;
}

struct Split {
    std::vector<std::uint64_t> left, right;
};

// The split of one node of more than kBallLeafSize members.
template <class T>
Split split_node(const std::vector<T>& data, std::size_t dim, const std::vector<std::uint64_t>& members,
                 core::ChaCha12& rng, core::DistanceMetric metric) {
    const std::size_t g = members.size();
    // The first pivot s is a member drawn uniformly. It is the first use of rng in a split, so
    // this draw order fixes the tree for a given seed.
    const std::uint64_t s = members[core::uniform_index(rng, g)];
    const T* rs = row_of(data, s, dim);
    std::uint64_t t = members[0];
    // Up to 500 members, the second pivot t is drawn with probability proportional to its distance
    // from s. Negative and NaN distances weigh 0, since d > 0.0 is false for NaN.
    if (g <= kBallWeightedDrawMax) {
        std::vector<double> w(g);
        double sum = 0.0;
        for (std::size_t j = 0; j < g; ++j) {
            const double d = static_cast<double>(vector_distance(rs, row_of(data, members[j], dim), dim, metric));
            w[j] = d > 0.0 ? d : 0.0;
            sum += w[j];
        }
        // With every weight 0, t stays members[0]. Example: weights 1, 2, 3 give sum 6, and u =
        // 0.5 gives v = 3; then 3 - 1 = 2 and 2 - 2 = 0 <= 0, which picks members[1]. members[g -
        // 1] covers v staying above 0 after every subtraction through rounding.
        if (sum > 0.0 || std::isnan(sum)) {
            double v = sum * core::u53(rng.next_u64());
            t = members[g - 1];
            for (std::size_t j = 0; j < g; ++j) {
                v -= w[j];
                if (v <= 0.0) {
                    t = members[j];
                    break;
                }
            }
        }
    } else {
        // Above 500 members, t is the member farthest from s by squared Euclidean distance
        // whatever the metric. Ties keep the earlier member, and members[0] stays when every
        // distance is 0.
        T best = T(0);
        for (std::size_t j = 0; j < g; ++j) {
            const T d = distance::squared_euclidean(rs, row_of(data, members[j], dim), dim);
            if (d > best) {
                best = d;
                t = members[j];
            }
        }
    }
    auto [left, right] = split_by_pivots(data, members, dim, rs, row_of(data, t, dim), metric);
    // A side is empty when, for instance, every member is as near to s as to t. The split then
    // falls back to halves in member order (g = 130 gives 65 and 65). As g > 64, both halves are
    // non-empty, so the recursion always shrinks.
    if (left.empty() || right.empty()) {
        left.assign(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(g / 2));
        right.assign(members.begin() + static_cast<std::ptrdiff_t>(g / 2), members.end());
    }
    // Each pass reassigns every member to the nearer of the current sides' centroids. All passes
    // run unless one would leave a side empty; in that case the previous split stands.
    const std::size_t max_passes = g > kBallWeightedDrawMax ? 1 : 5;
    for (std::size_t pass = 1; pass <= max_passes; ++pass) {
        const auto ca = rows_centroid(data, left, dim);
        const auto cb = rows_centroid(data, right, dim);
        auto next = split_by_pivots(data, members, dim, ca.data(), cb.data(), metric);
        if (next.first.empty() || next.second.empty()) break;
        left = std::move(next.first);
        right = std::move(next.second);
    }
    return {std::move(left), std::move(right)};
}

// Turns `members` into a leaf or an internal node appended to `nodes`;
// for an internal node returns the children's member lists and generators.
template <class T>
bool make_node(const std::vector<T>& data, std::size_t dim, std::vector<std::uint64_t>& members,
               std::vector<BuildNode<T>>& nodes, core::ChaCha12& rng, core::DistanceMetric metric, Split& children,
               core::ChaCha12& left_rng, core::ChaCha12& right_rng) {
    // A leaf's centre and radius are only filled in while flattening. An internal node gets its
    // child indices from the caller.
    if (members.size() <= kBallLeafSize) {
        BuildNode<T> leaf;
        leaf.members = std::move(members);
        nodes.push_back(std::move(leaf));
        return false;
    }
    // The split consumes rng before the two child seeds are drawn, left first. Each subtree then
    // depends only on its members and its own generator, so the tree does not change with the fork
    // depth or the thread schedule.
    children = split_node(data, dim, members, rng, metric);
    BuildNode<T> node;
    node.leaf = false;
    node.centre = rows_centroid(data, members, dim);
    node.radius = ball_radius(node.centre, data, members, dim, metric);
    nodes.push_back(std::move(node));
    left_rng = core::ChaCha12(rng.next_u64());
    right_rng = core::ChaCha12(rng.next_u64());
    return true;
}

// Pre-order build of a subtree on the calling thread, with an explicit
// stack (the depth depends on the data).
template <class T>
std::size_t build_sequential(const std::vector<T>& data, std::size_t dim, std::vector<std::uint64_t> members,
                             std::vector<BuildNode<T>>& nodes, core::ChaCha12 rng, core::DistanceMetric metric) {
    // Each task keeps its parent's index and side, so the child index can be written once the
    // child is appended.
    struct Task {
        std::vector<std::uint64_t> members;
        core::ChaCha12 rng;
        std::size_t parent;
        bool is_left;
    };
    const std::size_t root = nodes.size();
    std::vector<Task> stack;
    // The maximum size_t marks the subtree root, which has no parent to patch.
    stack.push_back(Task{std::move(members), rng, std::numeric_limits<std::size_t>::max(), true});
    while (!stack.empty()) {
        Task task = std::move(stack.back());
        stack.pop_back();
        const std::size_t j = nodes.size();
        if (task.parent != std::numeric_limits<std::size_t>::max()) {
            if (task.is_left)
                nodes[task.parent].left = j;
            else
                nodes[task.parent].right = j;
        }
        Split children;
        core::ChaCha12 lr(0), rr(0);
        if (!make_node(data, dim, task.members, nodes, task.rng, metric, children, lr, rr)) continue;
        // The right task is pushed first so the left one pops next. The left child therefore lands
        // right after its parent and its whole subtree precedes the right one, the same pre-order
        // the fork-join path produces.
        stack.push_back(Task{std::move(children.right), rr, j, false});
        stack.push_back(Task{std::move(children.left), lr, j, true});
    }
    return root;
}

template <class T>
void append_shifted(std::vector<BuildNode<T>>& nodes, std::vector<BuildNode<T>>&& part) {
    // Child indices inside part count from its own start, so they are shifted by the number of
    // nodes already present; leaves carry no child indices.
    const std::size_t offset = nodes.size();
    for (auto& node : part) {
        if (!node.leaf) {
            node.left += offset;
            node.right += offset;
        }
        nodes.push_back(std::move(node));
    }
}

}  // namespace

template <class T>
std::vector<T> rows_centroid(const std::vector<T>& data, const std::vector<std::uint64_t>& members, std::size_t dim) {
    // Sums run in T, in member order, through add_assign; each coordinate is then divided by the
    // count.
    std::vector<T> c(dim, T(0));
    if (members.empty()) return c;
    for (const auto r : members) distance::add_assign(c.data(), row_of(data, r, dim), dim);
    const T count = static_cast<T>(members.size());
    for (auto& v : c) v /= count;
    return c;
}

template <class T>
T ball_radius(const std::vector<T>& centre, const std::vector<T>& data, const std::vector<std::uint64_t>& members,
              std::size_t dim, core::DistanceMetric metric) {
    // Starting from 0 keeps the radius non-negative, and d > r is false for NaN.
    T r = T(0);
    for (const auto m : members) {
        const T d = vector_distance(centre.data(), row_of(data, m, dim), dim, metric);
        if (d > r) r = d;
    }
    return r;
}

template <class T>
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split_by_pivots(
    const std::vector<T>& data, const std::vector<std::uint64_t>& members, std::size_t dim, const T* pivot_a,
    const T* pivot_b, core::DistanceMetric metric) {
    std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> out;
    for (const auto m : members) {
        const T* r = row_of(data, m, dim);
        // da <= db sends ties left; a NaN distance makes the comparison false, so the member goes
        // right.
        const T da = vector_distance(r, pivot_a, dim, metric);
        const T db = vector_distance(r, pivot_b, dim, metric);
        (da <= db ? out.first : out.second).push_back(m);
    }
    return out;
}

template <class T>
std::size_t build_ball_node(const std::vector<T>& data, std::size_t dim, std::vector<std::uint64_t> members,
                            std::vector<BuildNode<T>>& nodes, core::ChaCha12 generator, core::DistanceMetric metric,
                            std::size_t depth, std::size_t fork_depth) {
    // From the fork depth on, the rest of the subtree is built on this thread; fork depth 0 builds
    // the whole tree sequentially.
    if (depth >= fork_depth) return build_sequential(data, dim, std::move(members), nodes, generator, metric);
    const std::size_t j = nodes.size();
    Split children;
    core::ChaCha12 lr(0), rr(0);
    if (!make_node(data, dim, members, nodes, generator, metric, children, lr, rr)) return j;
    std::vector<BuildNode<T>> left_nodes, right_nodes;
    // Each child is built into a vector of its own, so the two tasks share only read-only inputs.
    // Each child's root sits at index 0 of its vector.
    core::join(
        [&] { build_ball_node(data, dim, std::move(children.left), left_nodes, lr, metric, depth + 1, fork_depth); },
        [&] {
            build_ball_node(data, dim, std::move(children.right), right_nodes, rr, metric, depth + 1, fork_depth);
        });
    // The parent is the last node in nodes, so the left subtree starts at j + 1 and the right one
    // follows it, matching the sequential layout.
    nodes[j].left = nodes.size();
    append_shifted(nodes, std::move(left_nodes));
    nodes[j].right = nodes.size();
    append_shifted(nodes, std::move(right_nodes));
    return j;
}

// Example: 6 threads give log2 6 ≈ 2.58, rounded up to 3, so forks happen at depths 0 to 2 and 8
// subtrees are built concurrently; 1 thread gives 0.
std::size_t ball_tree_fork_depth(std::size_t threads) {
    const float depth = std::ceil(std::log2(static_cast<float>(threads)));
    return core::saturate_cast<std::size_t>(depth);
}

template <class T>
core::Result<BallTree<T>, core::AnnError> build_ball_tree_forked(const core::DenseMatrix<T>& data,
                                                                 const std::string& metric_name, std::uint64_t seed,
                                                                 std::size_t fork_depth) {
    const core::DistanceMetric metric = metric_or_default(metric_name);
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(core::AnnError::distance_not_supported(metric));
    const std::size_t n = data.nrow(), dim = data.ncol();
    // Leaf positions, counts and node indices are stored as 32-bit values.
    if (n >= (std::size_t{1} << 32))
        return core::make_err(core::AnnError::invalid_parameter("The ball tree holds fewer than 4_294_967_296 rows."));
    const std::vector<T> rows = data.to_row_major();

    std::vector<std::uint64_t> all(n);
    // With n = 0 the root is a single leaf of no members, with a zero centre and radius 0.
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    std::vector<BuildNode<T>> built;
    // built starts empty, so the root lands at index 0, which is the default tree.root.
    build_ball_node(rows, dim, std::move(all), built, core::ChaCha12(seed), metric, 0, fork_depth);

    BallTree<T> tree;
    tree.dim = dim;
    tree.n = n;
    tree.metric = metric;
    tree.nodes.resize(built.size());
    tree.centres.reserve(built.size() * dim);
    tree.input_ids.reserve(n);
    // Nodes are visited in pre-order, so leaves append their members to input_ids left subtree
    // first. That sequence is the leaf order, and each leaf's start is the number of rows placed
    // before it.
    for (std::size_t j = 0; j < built.size(); ++j) {
        auto& b = built[j];
        auto& node = tree.nodes[j];
        // Every node appends exactly one centre row in index order, so node j's centre is row j.
        node.centre = static_cast<std::uint32_t>(j);
        if (b.leaf) {
            b.centre = rows_centroid(rows, b.members, dim);
            node.kind = BallNode<T>::kLeaf;
            node.radius = ball_radius(b.centre, rows, b.members, dim, metric);
            node.start_or_left = static_cast<std::uint32_t>(tree.input_ids.size());
            node.count_or_right = static_cast<std::uint32_t>(b.members.size());
            tree.input_ids.insert(tree.input_ids.end(), b.members.begin(), b.members.end());
        } else {
            node.kind = BallNode<T>::kInternal;
            node.radius = b.radius;
            node.start_or_left = static_cast<std::uint32_t>(b.left);
            node.count_or_right = static_cast<std::uint32_t>(b.right);
        }
        tree.centres.insert(tree.centres.end(), b.centre.begin(), b.centre.end());
        // Each node's centre and member list are released once copied, which lowers peak memory
        // while flattening.
        std::vector<T>().swap(b.centre);
        std::vector<std::uint64_t>().swap(b.members);
    }
    tree.data.resize(n * dim);
    // Stored row p is input row input_ids[p].
    for (std::size_t p = 0; p < n; ++p) {
        const T* src = row_of(rows, tree.input_ids[p], dim);
        std::copy(src, src + dim, tree.data.data() + p * dim);
    }
    tree.members.resize(n);
    // Since data is already in leaf order, members is the identity map.
    for (std::size_t p = 0; p < n; ++p) tree.members[p] = p;
    // Norms are kept for cosine only, where the searches pass them to cosine_distance; other
    // metrics leave both vectors empty.
    if (metric == core::DistanceMetric::Cosine) {
        tree.norms.resize(n);
        for (std::size_t p = 0; p < n; ++p) tree.norms[p] = distance::l2_norm(tree.data.data() + p * dim, dim);
        tree.centre_norms.resize(tree.nodes.size());
        for (std::size_t j = 0; j < tree.nodes.size(); ++j)
            tree.centre_norms[j] = distance::l2_norm(tree.centres.data() + j * dim, dim);
    }
    return tree;
}

template <class T>
core::Result<BallTree<T>, core::AnnError> build_ball_tree(const core::DenseMatrix<T>& data,
                                                          const std::string& metric, std::uint64_t seed) {
    return build_ball_tree_forked(data, metric, seed, ball_tree_fork_depth(core::num_threads()));
}

#define QV_INSTANTIATE(T)                                                                                        \
    template std::vector<T> rows_centroid<T>(const std::vector<T>&, const std::vector<std::uint64_t>&,            \
                                             std::size_t);                                                        \
    template T ball_radius<T>(const std::vector<T>&, const std::vector<T>&, const std::vector<std::uint64_t>&,     \
                              std::size_t, core::DistanceMetric);                                                 \
    template std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split_by_pivots<T>(               \
        const std::vector<T>&, const std::vector<std::uint64_t>&, std::size_t, const T*, const T*,                \
        core::DistanceMetric);                                                                                    \
    template std::size_t build_ball_node<T>(const std::vector<T>&, std::size_t, std::vector<std::uint64_t>,       \
                                            std::vector<BuildNode<T>>&, core::ChaCha12, core::DistanceMetric,     \
                                            std::size_t, std::size_t);                                            \
    template core::Result<BallTree<T>, core::AnnError> build_ball_tree<T>(const core::DenseMatrix<T>&,            \
                                                                          const std::string&, std::uint64_t);    \
    template core::Result<BallTree<T>, core::AnnError> build_ball_tree_forked<T>(                                 \
        const core::DenseMatrix<T>&, const std::string&, std::uint64_t, std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::ann
