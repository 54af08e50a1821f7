/*
 * Builds a forest of kd-trees over row-major points and answers best-first nearest-neighbour
 * queries under Manhattan distance. Each tree is built on its own task from a seed drawn in tree
 * order from one master generator. The trees are then concatenated into shared node and item
 * arrays, with child and leaf offsets rebased. The rows are reordered by their first appearance in
 * the first tree's leaves, and every leaf entry is rewritten to a stored position. A search
 * descends from all roots through one branch queue, skips positions already visited, and maps the
 * final positions back through `ids`.
 */
#include "ann/kd_forest.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ann/annoy.h"
#include "ann/branch_queue.h"
#include "ann/flat_matrix.h"
#include "ann/knn_heap.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/sampling.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

// One tree under construction: leaf starts index this tree's own `items`, and both they and the
// child positions are rebased when the tree is merged into the forest.
template <class T>
struct KdTreeBuild {
    std::vector<KdNode<T>> nodes;  // child positions local to the tree
    std::vector<std::uint64_t> items;
};

// Values in ascending order, NaN last.
template <class T>
bool value_before(T a, T b) {
    // A NaN is never before anything, so two NaNs compare equal, which keeps a strict weak order
    // for std::sort.
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
}

// Builds one tree with an explicit stack. Nodes are appended in pre-order
// (a node, its left subtree, its right subtree) and the generator is drawn
// in that order, as a recursive build would.
template <class T>
void build_kd_tree(const T* rows, std::size_t dim, std::size_t n, core::ChaCha12& rng, KdTreeBuild<T>& tree) {
    constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();
    struct Work {
        std::vector<std::uint64_t> items;
        std::uint32_t parent;
        bool is_right;
    };
    std::vector<Work> stack;
    {
        std::vector<std::uint64_t> all(n);
        for (std::size_t i = 0; i < n; ++i) all[i] = i;
        stack.push_back({std::move(all), kNoParent, false});
    }
    std::vector<T> sample_vals;
    std::vector<std::uint64_t> sample;
    std::vector<std::pair<T, std::uint32_t>> spreads;
    std::vector<std::uint32_t> dims;
    std::vector<std::uint64_t> left, right;
    tree.nodes.reserve(n);
    while (!stack.empty()) {
        // The right child is pushed before the left, so the left subtree is popped and appended
        // first, giving pre-order.
        Work w = std::move(stack.back());
        stack.pop_back();
        const auto pos = static_cast<std::uint32_t>(tree.nodes.size());
        // A split node is appended with zero children, and its child index is patched here once
        // the child's position is known.
        if (w.parent != kNoParent) {
            if (w.is_right)
                tree.nodes[w.parent].right_or_count = pos;
            else
                tree.nodes[w.parent].left_or_start = pos;
        }
        auto append_leaf = [&] {
            KdNode<T> leaf;
            leaf.left_or_start = static_cast<std::uint32_t>(tree.items.size());
            leaf.right_or_count = static_cast<std::uint32_t>(w.items.size());
            tree.nodes.push_back(leaf);
            tree.items.insert(tree.items.end(), w.items.begin(), w.items.end());
        };
        const std::size_t count = w.items.size();
        if (count <= kKdLeafSize) {
            append_leaf();
            continue;
        }
        if (count <= kKdSampleSize) {
            sample = w.items;
        } else {
            sample.resize(kKdSampleSize);
            // Sampling is with replacement, so a sample drawn from more than 128 items may repeat
            // an item.
            for (auto& s : sample) s = w.items[core::uniform_index(rng, count)];
        }
        spreads.clear();
        for (std::size_t d = 0; d < dim; ++d) {
            T lo = std::numeric_limits<T>::infinity(), hi = -std::numeric_limits<T>::infinity();
            bool any = false;
            for (const std::uint64_t s : sample) {
                const T v = rows[s * dim + d];
                if (std::isnan(v)) continue;
                any = true;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // A dimension whose sampled values are all NaN gets -infinity, as does inf - inf, so
            // neither can pass the positive-spread test.
            T spread = any ? hi - lo : -std::numeric_limits<T>::infinity();
            if (std::isnan(spread)) spread = -std::numeric_limits<T>::infinity();
            spreads.emplace_back(spread, static_cast<std::uint32_t>(d));
        }
        // Largest spread first; equal spreads by dimension.
        std::stable_sort(spreads.begin(), spreads.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        dims.clear();
        // Only the three widest dimensions with positive spread are tried; when all of them have
        // zero spread, the node becomes a leaf whatever its size.
        for (std::size_t c = 0; c < spreads.size() && c < 3; ++c)
            if (spreads[c].first > T(0)) dims.push_back(spreads[c].second);
        if (dims.size() > 1) core::shuffle(rng, dims);
        bool split = false;
        for (const std::uint32_t d : dims) {
            sample_vals.resize(sample.size());
            for (std::size_t s = 0; s < sample.size(); ++s) sample_vals[s] = rows[sample[s] * dim + d];
            std::sort(sample_vals.begin(), sample_vals.end(), value_before<T>);
            // This takes the upper median: with 128 samples it is index 64. NaN values sort last,
            // so they only reach the median when most samples are NaN.
            const T v = sample_vals[sample_vals.size() / 2];
            left.clear();
            right.clear();
            // NaN and values equal to v go right. One side can come out empty, for instance when v
            // is NaN or most values equal v; then the next dimension is tried.
            for (const std::uint64_t it : w.items) (rows[it * dim + d] < v ? left : right).push_back(it);
            if (left.empty() || right.empty()) continue;
            KdNode<T> node;
            node.leaf = false;
            node.split_dim = d;
            node.split_value = v;
            tree.nodes.push_back(node);
            stack.push_back({std::move(right), pos, true});
            stack.push_back({std::move(left), pos, false});
            // Resets the moved-from vectors to a known empty state before the next iteration
            // reuses them.
            right = {};
            left = {};
            split = true;
            break;
        }
        // A leaf made here can hold more than kKdLeafSize items.
        if (!split) append_leaf();
    }
}

// The visited positions of the searches on this thread, cleared through
// the positions met after every search.
struct VisitedSet {
    // Holds one bit per stored position; the bits stay zero between searches because clear()
    // unsets every bit that was set.
    std::vector<std::uint64_t> bits;
    // Records each position that was set, so clearing costs the number of visits rather than n /
    // 64 words.
    std::vector<std::size_t> met;

    void prepare(std::size_t n) {
        const std::size_t words = (n + 63) / 64;
        // The array only grows: for n = 100 it needs 2 words, and a later, smaller forest reuses
        // them.
        if (bits.size() < words) bits.resize(words, 0);
        met.clear();
    }
    bool test_and_set(std::size_t p) {
        std::uint64_t& w = bits[p >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (p & 63);
        if (w & bit) return true;
        w |= bit;
        met.push_back(p);
        return false;
    }
    void clear() {
        for (const std::size_t p : met) bits[p >> 6] &= ~(std::uint64_t(1) << (p & 63));
        met.clear();
    }
};

}  // namespace

template <class T>
core::Result<KdForest<T>, core::AnnError> build_kd_forest(const std::vector<T>& values, std::size_t n,
                                                          std::size_t dim, std::uint64_t n_trees,
                                                          std::uint64_t seed) {
    auto layout = check_forest_layout(n, n_trees);
    if (!layout.ok()) return core::make_err(std::move(layout).error());
    KdForest<T> forest;
    forest.data = matrix_from_flat(values, n, dim).values;
    forest.n = n;
    forest.dim = dim;
    forest.n_trees = n_trees;
    core::ChaCha12 master(seed);
    std::vector<std::uint64_t> seeds(n_trees);
    // Seeds are drawn sequentially in tree order, so tree t gets the same seed however the tasks
    // are scheduled.
    for (auto& s : seeds) s = master.next_u64();
    std::vector<KdTreeBuild<T>> trees(n_trees);
    core::parallel_for(
        0, n_trees,
        [&](std::size_t t) {
            core::ChaCha12 rng(seeds[t]);
            build_kd_tree(forest.data.data(), dim, n, rng, trees[t]);
        },
        1);
    for (auto& t : trees) {
        const auto base = static_cast<std::uint32_t>(forest.nodes.size());
        const auto item_base = static_cast<std::uint32_t>(forest.leaf_items.size());
        forest.roots.push_back(base);
        for (KdNode<T> node : t.nodes) {
            // Rebasing example: if the second tree starts at node 500 and item 2000, its child 3
            // becomes 503 and a leaf start of 10 becomes 2010.
            if (node.leaf) {
                node.left_or_start += item_base;
            } else {
                node.left_or_start += base;
                node.right_or_count += base;
            }
            forest.nodes.push_back(node);
        }
        forest.leaf_items.insert(forest.leaf_items.end(), t.items.begin(), t.items.end());
        // Frees the per-tree buffers once they have been copied.
        t = KdTreeBuild<T>{};
    }
    // With nothing to reorder, `ids` stays empty, which kd_forest_ids treats as the identity.
    if (n == 0 || n_trees == 0) return forest;

    constexpr std::uint64_t kUnplaced = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> position(n, kUnplaced);
    forest.ids.reserve(n);
    // Walks the first tree in pre-order, left before right; each point takes the next stored
    // position at its first appearance in a leaf.
    std::vector<std::uint32_t> stack{forest.roots[0]};
    while (!stack.empty()) {
        const KdNode<T> node = forest.nodes[stack.back()];
        stack.pop_back();
        if (!node.leaf) {
            stack.push_back(node.right_or_count);
            stack.push_back(node.left_or_start);
            continue;
        }
        for (std::uint32_t e = 0; e < node.right_or_count; ++e) {
            const std::uint64_t point = forest.leaf_items[node.left_or_start + e];
            if (position[point] != kUnplaced) continue;
            position[point] = forest.ids.size();
            forest.ids.push_back(point);
        }
    }
    QV_CHECK(forest.ids.size() == n, "kd-forest: the first tree does not hold every point");
    std::vector<T> data(n * dim);
    for (std::size_t p = 0; p < n; ++p)
        std::copy(forest.data.data() + forest.ids[p] * dim, forest.data.data() + (forest.ids[p] + 1) * dim,
                  data.data() + p * dim);
    forest.data = std::move(data);
    // Every tree's leaves now name stored positions, so a search reads rows through row(p) without
    // going through `ids`.
    for (auto& item : forest.leaf_items) item = position[item];
    return forest;
}

template <class T>
void kd_forest_ids(std::vector<std::pair<T, std::size_t>>& results, const KdForest<T>& forest) {
    if (forest.ids.empty()) return;
    for (auto& r : results) r.second = forest.ids[r.second];
}

template <class T>
core::Result<std::vector<std::pair<T, std::size_t>>, core::AnnError> kd_forest_search(
    const KdForest<T>& forest, const T* query, std::size_t query_len, std::size_t k,
    std::optional<std::uint64_t> budget) {
    if (query_len != forest.dim) return core::make_err(core::AnnError::dimension_mismatch(forest.dim, query_len));
    const std::uint64_t b = annoy_budget(k, forest.n_trees, budget);
    SortedBuffer<T> found;
    // A zero budget, a zero k or an empty forest returns an empty answer.
    if (b == 0 || k == 0 || forest.n == 0) return std::move(found.entries);
    found.entries.reserve(std::min(k, forest.n) + 1);
    // These are reused by every search on this thread; prepare() and clear() make each search
    // start empty.
    thread_local VisitedSet visited;
    thread_local BranchQueue queue;
    visited.prepare(forest.n);
    queue.clear();
    queue.reserve(std::min(2 * forest.n_trees, forest.nodes.size()));
    // Roots carry kRootPriority, so the stopping test below never applies to them.
    for (const std::uint32_t root : forest.roots) queue.push(kRootPriority, root);
    const std::size_t dim = forest.dim;
    std::uint64_t examined = 0;
    while (!queue.empty()) {
        const BranchQueue::Entry entry = queue.pop();
        // -priority is the query's gap to a split plane along one coordinate, which is at most the
        // Manhattan distance to any point beyond it; once the answer is full and that gap exceeds
        // the k-th best distance, the search stops.
        if (entry.priority != kRootPriority && found.size() == k &&
            -entry.priority > static_cast<double>(found.entries.back().first))
            break;
        std::uint32_t at = entry.node;
        while (!forest.nodes[at].leaf) {
            const KdNode<T>& node = forest.nodes[at];
            const T diff = query[node.split_dim] - node.split_value;
            const double priority = -std::abs(static_cast<double>(diff));
            // Follows the build's rule, so values below the split go left; a NaN difference fails
            // the test and goes right, as NaN values did when the tree was built.
            if (diff < T(0)) {
                queue.push(priority, node.right_or_count);
                at = node.left_or_start;
            } else {
                queue.push(priority, node.left_or_start);
                at = node.right_or_count;
            }
        }
        const KdNode<T>& leaf = forest.nodes[at];
        // Counts every leaf entry, including already visited ones. For example, a budget of 800
        // stops the search after the leaf that brings the count to 800 or more.
        examined += leaf.right_or_count;
        for (std::uint32_t e = 0; e < leaf.right_or_count; ++e) {
            const std::uint64_t p = forest.leaf_items[leaf.left_or_start + e];
            if (visited.test_and_set(p)) continue;
            const T d = distance::manhattan(query, forest.row(p), dim);
            // A distance equal to the current k-th best is not inserted into a full answer.
            if (found.size() < k || d < found.entries.back().first) found.insert(d, p, k);
        }
        if (examined >= b) break;
    }
    // Unsets only the bits this search touched, ready for the next search on this thread.
    visited.clear();
    queue.clear();
    kd_forest_ids(found.entries, forest);
    return std::move(found.entries);
}

#define QUORVEX_INSTANTIATE(T)                                                                                    \
    template core::Result<KdForest<T>, core::AnnError> build_kd_forest<T>(const std::vector<T>&, std::size_t,   \
                                                                          std::size_t, std::uint64_t,           \
                                                                          std::uint64_t);                       \
    template core::Result<std::vector<std::pair<T, std::size_t>>, core::AnnError> kd_forest_search<T>(          \
        const KdForest<T>&, const T*, std::size_t, std::size_t, std::optional<std::uint64_t>);                  \
    template void kd_forest_ids<T>(std::vector<std::pair<T, std::size_t>>&, const KdForest<T>&);
// Explicit instantiations for float and double.
QUORVEX_INSTANTIATE(float)
QUORVEX_INSTANTIATE(double)
#undef QUORVEX_INSTANTIATE

}  // namespace quorvex::ann
