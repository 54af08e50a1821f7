/*
 * Builds and searches the Annoy forest. Both builders reject Manhattan and oversized forests, copy
 * the rows row-major and hand over to build_forest. build_forest draws one seed per tree from the
 * master generator, grows every tree in parallel into its own local TreeBuild, then flattens the
 * trees into the index's shared arrays and renumbers the stored rows by the first tree's leaves;
 * flattening must come first because the renumbering walks absolute node positions. A search
 * descends every tree best-first and keeps unseen rows in the scratch, and query_annoy_index runs
 * that search for each stored row in chunks of 64.
 */
#include "ann/annoy.h"
#include "ann/all_points_query.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ann/cluster_partition.h"
#include "ann/flat_matrix.h"
#include "ann/knn_heap.h"
#include "core/fault.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/sampling.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

// Random row pairs a node tries before it gives up splitting and becomes a leaf, which may then
// hold more than kAnnoyLeafSize rows.
constexpr int kSplitAttempts = 10;
// Rows sampled, with replacement, by the cosine two-means of one plane.
constexpr int kTwoMeansSteps = 200;

// One tree while it is built: nodes with positions local to the tree, and
// its planes and leaf entries in node order.
template <class T>
struct TreeBuild {
    // Child and item positions here count from this tree's own start; flatten_annoy_forest shifts
    // them into the index's absolute positions.
    std::vector<AnnoyNode> nodes;
    // dim + 1 values per split, the normal followed by the offset, so plane p starts at p * (dim +
    // 1).
    std::vector<T> planes;
    // Input row numbers, since rows are renumbered only after all trees exist.
    std::vector<std::uint64_t> items;
};

// Grows one tree recursively. It owns its generator, so a tree depends only on its seed and not on
// which thread builds it.
template <class T>
struct TreeBuilder {
    const T* rows;
    std::size_t dim;
    core::DistanceMetric metric;
    core::ChaCha12 rng;
    TreeBuild<T>& tree;
    // Overwritten by every draw_plane call; build copies it into `planes` before recursing,
    // because the children's draws reuse it.
    std::vector<T> normal;  // scratch of the current attempt
    std::vector<T> centre_a, centre_b;

    // A leaf's entries are appended as one contiguous run, so (first entry, count) locates them.
    std::uint32_t append_leaf(const std::vector<std::uint64_t>& items) {
        const auto pos = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.push_back({kAnnoyLeaf, static_cast<std::uint32_t>(tree.items.size()),
                              static_cast<std::uint32_t>(items.size()), 0});
        tree.items.insert(tree.items.end(), items.begin(), items.end());
        return pos;
    }

    // Draws a plane from rows i and j into `normal`; false when the pair
    // cannot define one. Returns the offset through `offset`.
    bool draw_plane(const std::vector<std::uint64_t>& items, std::size_t i, std::size_t j, T& offset) {
        // For squared Euclidean the plane is the perpendicular bisector: dot(x, xi - xj) > (|xi|²
        // - |xj|²) / 2 exactly when x is nearer xi. With xi = (2,0) and xj = (0,0), normal (2,0)
        // and offset 2 send x = (1.5,0), with dot 3, to the left side, nearer xi.
        const T* xi = rows + i * dim;
        const T* xj = rows + j * dim;
        normal.resize(dim);
        if (metric == core::DistanceMetric::SquaredEuclidean) {
            T si = T(0), sj = T(0);
            for (std::size_t d = 0; d < dim; ++d) {
                si += xi[d] * xi[d];
                sj += xj[d] * xj[d];
                normal[d] = xi[d] - xj[d];
            }
            offset = (si - sj) / T(2);
            return true;
        }
        // Any metric other than these two fails the check instead of getting a plane.
        QV_CHECK(metric == core::DistanceMetric::Cosine, "Annoy tree built for an unsupported metric");
        if (dim == 0) return false;
        T si = T(0), sj = T(0);
        for (std::size_t d = 0; d < dim; ++d) {
            si += xi[d] * xi[d];
            sj += xj[d] * xj[d];
        }
        // A zero row has no direction to normalise, so the pair is dropped and build tries
        // another.
        if (si == T(0) || sj == T(0)) return false;
        const T li = distance::l2_norm(xi, dim), lj = distance::l2_norm(xj, dim);
        centre_a.resize(dim);
        centre_b.resize(dim);
        for (std::size_t d = 0; d < dim; ++d) {
            centre_a[d] = xi[d] / li;
            centre_b[d] = xj[d] / lj;
        }
        // Each centre starts as one unit seed row, hence count 1 and norm 1.
        T count_a = T(1), count_b = T(1), norm_a = T(1), norm_b = T(1);
        const std::uint64_t count = items.size();
        for (int step = 0; step < kTwoMeansSteps; ++step) {
            const T* x = rows + items[core::uniform_index(rng, count)] * dim;
            const T s = distance::l2_norm(x, dim);
            // Zero sampled rows carry no direction and are skipped without counting as assigned.
            if (s == T(0)) continue;
            // Cosine distance of x to each centre; a zero centre counts as distance 1.
            const T da = norm_a * s > T(0) ? T(1) - distance::dot(centre_a.data(), x, dim) / (norm_a * s) : T(1);
            const T db = norm_b * s > T(0) ? T(1) - distance::dot(centre_b.data(), x, dim) / (norm_b * s) : T(1);
            // Distances are weighted by cluster size, so the row joins centre a only when count_b
            // * db exceeds count_a * da. A tie moves neither centre.
            const T wa = count_a * da, wb = count_b * db;
            if (wb > wa) {
                // Running mean of unit rows: the new centre is (old * count + x / |x|) / (count +
                // 1).
                for (std::size_t d = 0; d < dim; ++d) centre_a[d] = (centre_a[d] * count_a + x[d] / s) / (count_a + 1);
                count_a += T(1);
                norm_a = distance::l2_norm(centre_a.data(), dim);
            } else if (wa > wb) {
                for (std::size_t d = 0; d < dim; ++d) centre_b[d] = (centre_b[d] * count_b + x[d] / s) / (count_b + 1);
                count_b += T(1);
                norm_b = distance::l2_norm(centre_b.data(), dim);
            }
        }
        // The plane runs through the origin (offset 0), and its positive side leans towards
        // centre_a.
        const T la = distance::l2_norm(centre_a.data(), dim), lb = distance::l2_norm(centre_b.data(), dim);
        for (std::size_t d = 0; d < dim; ++d) normal[d] = centre_a[d] / la - centre_b[d] / lb;
        offset = T(0);
        return true;
    }

    // Nodes are pushed before their children, which gives pre-order. A pair of equal rows or an
    // unusable plane costs one of the kSplitAttempts.
    std::uint32_t build(const std::vector<std::uint64_t>& items) {
        const std::size_t count = items.size();
        if (count <= kAnnoyLeafSize) return append_leaf(items);
        std::vector<std::uint64_t> left, right;
        for (int attempt = 0; attempt < kSplitAttempts; ++attempt) {
            const std::size_t i = items[core::uniform_index(rng, count)];
            const std::size_t j = items[core::uniform_index(rng, count)];
            if (i == j) continue;
            T offset = T(0);
            if (!draw_plane(items, i, j, offset)) continue;
            left.clear();
            right.clear();
            for (const std::uint64_t r : items) {
                const T p = distance::dot(normal.data(), rows + r * dim, dim);
                (p > offset ? left : right).push_back(r);
            }
            if (!annoy_share_accepted(left.size(), count)) continue;

            const auto pos = static_cast<std::uint32_t>(tree.nodes.size());
            // Index of the plane about to be appended, in plane units rather than values.
            const auto plane = static_cast<std::uint32_t>(tree.planes.size() / (dim + 1));
            tree.nodes.push_back({kAnnoySplit, 0, 0, plane});
            tree.planes.insert(tree.planes.end(), normal.begin(), normal.end());
            tree.planes.push_back(offset);
            std::vector<std::uint64_t> right_items = std::move(right);
            const std::uint32_t l = build(left);
            // Releasing the left list before the right subtree is built lowers the peak memory of
            // deep recursion.
            left.clear();
            left.shrink_to_fit();
            const std::uint32_t r = build(right_items);
            // Children are set through the index after both recursions, since the recursive
            // push_backs may move `tree.nodes`.
            tree.nodes[pos].a = l;
            tree.nodes[pos].b = r;
            return pos;
        }
        // Every attempt failed, so all rows stay in one leaf whatever its size.
        return append_leaf(items);
    }
};

// Concatenates the trees. Tree t's node, entry and plane positions are shifted by the sizes of the
// trees before it. For example, if tree 0 has 5 nodes, tree 1's root lands at 5 and its local
// child 2 becomes 7.
template <class T>
void flatten_annoy_forest(AnnoyIndex<T>& index, std::vector<TreeBuild<T>>& trees) {
    std::size_t n_nodes = 0, n_planes = 0, n_items = 0;
    for (const auto& t : trees) {
        n_nodes += t.nodes.size();
        n_planes += t.planes.size();
        n_items += t.items.size();
    }
    index.nodes.reserve(n_nodes);
    index.split_planes.reserve(n_planes);
    index.leaf_items.reserve(n_items);
    index.roots.reserve(trees.size());
    for (auto& t : trees) {
        const auto base = static_cast<std::uint32_t>(index.nodes.size());
        const auto item_base = static_cast<std::uint32_t>(index.leaf_items.size());
        // Measured in planes (dim + 1 values each), as node.c counts planes.
        const auto plane_base = static_cast<std::uint32_t>(index.split_planes.size() / (index.dim + 1));
        index.roots.push_back(base);
        for (AnnoyNode node : t.nodes) {
            if (node.kind == kAnnoyLeaf) {
                node.a += item_base;
            } else {
                node.a += base;
                node.b += base;
                node.c += plane_base;
            }
            index.nodes.push_back(node);
        }
        index.split_planes.insert(index.split_planes.end(), t.planes.begin(), t.planes.end());
        index.leaf_items.insert(index.leaf_items.end(), t.items.begin(), t.items.end());
        // Frees each tree as soon as it has been copied, so only one extra copy exists at a time.
        t = TreeBuild<T>{};
    }
}

// Renumbers stored rows in the order the first tree's leaves list them, walked left side first.
// Stored position p then holds input row input_ids[p], and every tree's leaf entries are rewritten
// to the new positions.
template <class T>
void reorder_by_first_tree(AnnoyIndex<T>& index) {
    const std::size_t n = index.n, dim = index.dim;
    index.input_ids.resize(n);
    for (std::size_t i = 0; i < n; ++i) index.input_ids[i] = i;
    // With no tree or no rows the identity order set just above stands.
    if (index.roots.empty() || n == 0) return;
    constexpr std::uint64_t kUnplaced = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> old_to_new(n, kUnplaced), new_to_old;
    new_to_old.reserve(n);
    std::vector<std::uint32_t> stack{index.roots[0]};
    while (!stack.empty()) {
        const AnnoyNode node = index.nodes[stack.back()];
        stack.pop_back();
        if (node.kind == kAnnoySplit) {
            stack.push_back(node.b);
            stack.push_back(node.a);  // left first
            continue;
        }
        for (std::uint32_t e = 0; e < node.b; ++e) {
            const std::uint64_t row = index.leaf_items[node.a + e];
            // Skips a row already given a position, so each row receives exactly one.
            if (old_to_new[row] != kUnplaced) continue;
            old_to_new[row] = new_to_old.size();
            new_to_old.push_back(row);
        }
    }
    // Any row the walk did not reach is appended in input order, which keeps the mapping a full
    // permutation.
    for (std::size_t row = 0; row < n; ++row)
        if (old_to_new[row] == kUnplaced) {
            old_to_new[row] = new_to_old.size();
            new_to_old.push_back(row);
        }
    // Copied into a new buffer, because `index.row` must still read the old order during the copy.
    std::vector<T> data(n * dim);
    for (std::size_t p = 0; p < n; ++p)
        std::copy(index.row(new_to_old[p]), index.row(new_to_old[p]) + dim, data.data() + p * dim);
    index.data = std::move(data);
    if (!index.norms.empty()) {
        std::vector<T> norms(n);
        for (std::size_t p = 0; p < n; ++p) norms[p] = index.norms[new_to_old[p]];
        index.norms = std::move(norms);
    }
    for (auto& item : index.leaf_items) item = old_to_new[item];
    index.input_ids = std::move(new_to_old);
}

// Steps shared by both builders once the rows are in `index.data`.
template <class T>
core::Result<AnnoyIndex<T>, core::AnnError> build_forest(AnnoyIndex<T> index, std::uint64_t n_trees,
                                                         core::ChaCha12& master) {
    const std::size_t n = index.n, dim = index.dim;
    // Norms are computed in input order here and permuted later by reorder_by_first_tree along
    // with the rows.
    if (index.metric == core::DistanceMetric::Cosine) {
        index.norms.resize(n);
        for (std::size_t i = 0; i < n; ++i) index.norms[i] = distance::l2_norm(index.row(i), dim);
    }
    // Seeds are drawn serially in tree order, so tree t gets the same seed whatever the thread
    // schedule.
    std::vector<std::uint64_t> seeds(n_trees);
    for (auto& s : seeds) s = master.next_u64();
    std::vector<TreeBuild<T>> trees(n_trees);
    core::parallel_for(
        0, n_trees,
        [&](std::size_t t) {
            TreeBuilder<T> builder{index.data.data(), dim, index.metric, core::ChaCha12(seeds[t]), trees[t], {}, {}, {}};
            trees[t].nodes.reserve(n);
            std::vector<std::uint64_t> items(n);
            for (std::size_t i = 0; i < n; ++i) items[i] = i;
            builder.build(items);
        },
        1);
    flatten_annoy_forest(index, trees);
    reorder_by_first_tree(index);
    return index;
}

}  // namespace

// A split with an empty side is always refused. For count 100, left 5 (share 0.05) is accepted and
// left 4 is refused.
bool annoy_share_accepted(std::size_t left, std::size_t count) {
    if (left == 0 || left >= count) return false;
    const double share = static_cast<double>(left) / static_cast<double>(count);
    return share >= 0.05 && share <= 0.95;
}

// Computed in 128 bits so the products cannot overflow. A tree of n rows has at most 2n - 1 nodes.
// For n = 10^6 the node bound allows 2147 trees (about 4.294e9 nodes) and refuses 2148 (about
// 4.296e9, above 2^32).
core::Result<core::Unit, core::AnnError> check_forest_layout(std::size_t n, std::uint64_t n_trees) {
    using u128 = unsigned __int128;
    const u128 limit = u128(1) << 32;
    const u128 entries = u128(n) * n_trees;
    // An empty input still counts one node per tree.
    const u128 nodes = u128(n_trees) * (n == 0 ? u128(1) : u128(2) * n - 1);
    if (entries >= limit || nodes >= limit)
        return core::make_err(core::AnnError::invalid_parameter(
            "n_tree (" + std::to_string(n_trees) + ") is too large for " + std::to_string(n) +
            " samples: the forest's leaf entries and nodes must stay below 2^32."));
    return core::Unit{};
}

template <class T>
core::Result<AnnoyIndex<T>, core::AnnError> build_annoy_index(const core::DenseMatrix<T>& data,
                                                              std::uint64_t n_trees, core::DistanceMetric metric,
                                                              std::uint64_t seed) {
    // Refused before the layout check, so Manhattan reports DistanceNotSupported even for a forest
    // that would also be too large.
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(core::AnnError::distance_not_supported(metric));
    auto layout = check_forest_layout(data.nrow(), n_trees);
    if (!layout.ok()) return core::make_err(std::move(layout).error());
    core::ChaCha12 master(seed);
    AnnoyIndex<T> index;
    index.metric = metric;
    index.n = data.nrow();
    index.dim = data.ncol();
    index.n_trees = n_trees;
    index.data = data.to_row_major();
    return build_forest(std::move(index), n_trees, master);
}

template <class T>
core::Result<AnnoyIndex<T>, core::AnnError> build_annoy_index_from_flat(const std::vector<T>& values,
                                                                        std::size_t n, std::size_t dim,
                                                                        std::uint64_t n_trees,
                                                                        core::DistanceMetric metric,
                                                                        std::uint64_t seed) {
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(core::AnnError::distance_not_supported(metric));
    auto layout = check_forest_layout(n, n_trees);
    if (!layout.ok()) return core::make_err(std::move(layout).error());
    core::ChaCha12 master(seed);
    AnnoyIndex<T> index;
    index.metric = metric;
    index.n = n;
    index.dim = dim;
    index.n_trees = n_trees;
    index.data = matrix_from_flat(values, n, dim).values;
    return build_forest(std::move(index), n_trees, master);
}

template <class T>
core::Result<AnnoyIndex<T>, core::AnnError> new_annoy_index(const core::DenseMatrix<T>& data,
                                                            const std::string& metric_name, std::uint64_t n_trees,
                                                            std::uint64_t seed) {
    return build_annoy_index(data, n_trees, metric_or_default(metric_name), seed);
}

// With k = 15 and 50 trees the budget is 15 × 50 × 20 = 15000 leaf entries. The 128-bit product
// saturates instead of wrapping.
std::uint64_t annoy_budget(std::size_t k, std::size_t n_trees, std::optional<std::uint64_t> search_budget) {
    if (search_budget) return *search_budget;
    using u128 = unsigned __int128;
    const u128 b = u128(k) * n_trees * 20;
    return b > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                        : static_cast<std::uint64_t>(b);
}

template <class T>
core::Result<core::Unit, core::AnnError> annoy_search(const AnnoyIndex<T>& index, const T* query,
                                                      std::size_t query_len, std::size_t k,
                                                      std::optional<std::uint64_t> search_budget,
                                                      AnnoySearchScratch<T>& scratch, bool fill_k) {
    // Checked before any scratch field is resized or cleared.
    if (query_len != index.dim) return core::make_err(core::AnnError::dimension_mismatch(index.dim, query_len));
    const std::size_t dim = index.dim;
    const std::uint64_t budget = annoy_budget(k, index.n_trees, search_budget);
    const std::size_t words = (index.n + 63) / 64;
    // The bitset only grows, so one scratch can serve indexes of different sizes. New words start
    // clear.
    if (scratch.visited.size() < words) scratch.visited.resize(words, 0);
    auto& cand = scratch.candidates;
    cand.clear();
    cand.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(budget, index.n)));
    auto& queue = scratch.queue;
    queue.clear();
    queue.reserve(std::min(2 * index.n_trees, index.nodes.size()));

    const bool cosine = index.metric == core::DistanceMetric::Cosine;
    T q_norm = T(0);
    if (cosine) {
        T s = T(0);
        for (std::size_t d = 0; d < dim; ++d) s += query[d] * query[d];
        q_norm = std::sqrt(s);
    }
    // Every tree's root goes into the same queue, so branches from different trees compete by
    // priority.
    for (const std::uint32_t root : index.roots) queue.push(kRootPriority, root);

    const bool keep_going = fill_k && k > 0;
    // With a zero budget and no fill_k the search examines nothing and returns an empty answer.
    if (budget > 0 || keep_going) {
        std::uint64_t examined = 0;
        while (!queue.empty()) {
            std::uint32_t at = queue.pop().node;
            for (;;) {
                const AnnoyNode& node = index.nodes[at];
                if (node.kind != kAnnoySplit) break;
                const T* plane = index.split_planes.data() + static_cast<std::size_t>(node.c) * (dim + 1);
                // Signed margin of the query from the split plane. The query follows its own side
                // (m > 0 means left, as in build), and the other child is queued with priority
                // -|m|, which is larger the nearer the query lies to the plane.
                const T m = distance::dot(query, plane, dim) - plane[dim];
                const double priority = -std::abs(static_cast<double>(m));
                if (m > T(0)) {
                    queue.push(priority, node.b);
                    at = node.a;
                } else {
                    queue.push(priority, node.a);
                    at = node.b;
                }
            }
            const AnnoyNode& leaf = index.nodes[at];
            for (std::uint32_t e = 0; e < leaf.b; ++e) {
                const std::uint64_t r = index.leaf_items[leaf.a + e];
                std::uint64_t& word = scratch.visited[r >> 6];
                const std::uint64_t bit = std::uint64_t(1) << (r & 63);
                // A row met again in another tree's leaf is scored only once.
                if (word & bit) continue;
                word |= bit;
                T d;
                if (cosine) {
                    const T denom = index.norms[r] * q_norm;
                    // Cosine distance 1 - cos; a zero row or zero query gets distance 1.
                    d = denom > T(0) ? T(1) - distance::dot(index.row(r), query, dim) / denom : T(1);
                } else {
                    d = distance::squared_euclidean(index.row(r), query, dim);
                }
                cand.emplace_back(d, r);
            }
            // Counts every entry of the leaf, repeats included, so the budget is checked only
            // after a whole leaf.
            examined += leaf.b;
            if (examined >= budget && (!keep_going || cand.size() >= k)) break;
        }
    }
    // Clears exactly the bits this search set, since every visited row was added to `cand`. It
    // must run before the truncation to k, which would otherwise leave stale bits for the next
    // search.
    for (const auto& c : cand) scratch.visited[c.second >> 6] &= ~(std::uint64_t(1) << (c.second & 63));
    queue.clear();

    auto before = [](const std::pair<T, std::size_t>& a, const std::pair<T, std::size_t>& b) {
        return candidate_before(a.first, a.second, b.first, b.second);
    };
    // Selects the k best in linear time, then sorts only those. Order is decided by
    // candidate_before on distance and stored position.
    if (cand.size() > k) {
        std::nth_element(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(k), cand.end(), before);
        cand.resize(k);
    }
    std::sort(cand.begin(), cand.end(), before);
    // Converted to input rows only after sorting, so ties are broken by stored position.
    for (auto& c : cand) c.second = index.input_ids[c.second];
    return core::Unit{};
}

// `slot` is a stored position, not an input row. fill_k is on, so the answer holds min(k, n) rows;
// the row itself is among them when the search reaches it.
template <class T>
core::Result<PointAnswer<T>, core::AnnError> annoy_query_point(const AnnoyIndex<T>& index,
                                                               std::atomic<std::uint64_t>& counter, bool verbose,
                                                               std::size_t k,
                                                               std::optional<std::uint64_t> search_budget,
                                                               AnnoySearchScratch<T>& scratch, std::size_t slot) {
    QV_CHECK(slot < index.n, "annoy_query_point: slot out of range");
    PointAnswer<T> out;
    out.input_id = index.input_ids[slot];
    if (verbose) count_queried_point(counter, index.n);
    auto searched = annoy_search(index, index.row(slot), index.dim, k, search_budget, scratch, true);
    if (!searched.ok()) return core::make_err(std::move(searched).error());
    out.ids.reserve(scratch.candidates.size());
    out.dists.reserve(scratch.candidates.size());
    for (const auto& [d, id] : scratch.candidates) {
        out.ids.push_back(id);
        out.dists.push_back(d);
    }
    return out;
}

template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_annoy_index(const AnnoyIndex<T>& index, std::size_t k,
                                                                   std::optional<std::uint64_t> search_budget,
                                                                   bool return_dist, bool verbose) {
    // Progress is printed by query_all_points, so this counter is only passed along with verbose
    // off.
    std::atomic<std::uint64_t> unused{0};
    return query_all_points<T, AnnoySearchScratch<T>>(
        index.n, 64, return_dist, verbose, NegativeDistances::ClampToZero,
        [&](std::size_t slot, AnnoySearchScratch<T>& scratch) {
            return annoy_query_point(index, unused, false, k, search_budget, scratch, slot);
        });
}

// Children are pushed left then right, so the right subtree is popped and listed first.
template <class T>
std::vector<std::vector<std::uint32_t>> annoy_leaves(const AnnoyIndex<T>& index, std::size_t t) {
    QV_CHECK(t < index.roots.size(), "annoy_leaves: tree number out of range");
    std::vector<std::vector<std::uint32_t>> leaves;
    std::vector<std::uint32_t> stack{index.roots[t]};
    while (!stack.empty()) {
        const AnnoyNode node = index.nodes[stack.back()];
        stack.pop_back();
        if (node.kind == kAnnoySplit) {
            stack.push_back(node.a);
            stack.push_back(node.b);  // right first
            continue;
        }
        std::vector<std::uint32_t> leaf(node.b);
        for (std::uint32_t e = 0; e < node.b; ++e)
            leaf[e] = static_cast<std::uint32_t>(index.input_ids[index.leaf_items[node.a + e]]);
        leaves.push_back(std::move(leaf));
    }
    return leaves;
}

// Explicit instantiations, since these templates are defined here and not in the header.
#define QUORVEX_INSTANTIATE(T)                                                                                      \
    template core::Result<AnnoyIndex<T>, core::AnnError> build_annoy_index<T>(                                    \
        const core::DenseMatrix<T>&, std::uint64_t, core::DistanceMetric, std::uint64_t);                         \
    template core::Result<AnnoyIndex<T>, core::AnnError> build_annoy_index_from_flat<T>(                          \
        const std::vector<T>&, std::size_t, std::size_t, std::uint64_t, core::DistanceMetric, std::uint64_t);     \
    template core::Result<AnnoyIndex<T>, core::AnnError> new_annoy_index<T>(                                      \
        const core::DenseMatrix<T>&, const std::string&, std::uint64_t, std::uint64_t);                           \
    template core::Result<core::Unit, core::AnnError> annoy_search<T>(                                            \
        const AnnoyIndex<T>&, const T*, std::size_t, std::size_t, std::optional<std::uint64_t>,                   \
        AnnoySearchScratch<T>&, bool);                                                                            \
    template core::Result<PointAnswer<T>, core::AnnError> annoy_query_point<T>(                                   \
        const AnnoyIndex<T>&, std::atomic<std::uint64_t>&, bool, std::size_t, std::optional<std::uint64_t>,       \
        AnnoySearchScratch<T>&, std::size_t);                                                                     \
    template core::Result<core::KnnResult<T>, core::AnnError> query_annoy_index<T>(                               \
        const AnnoyIndex<T>&, std::size_t, std::optional<std::uint64_t>, bool, bool);                            \
    template std::vector<std::vector<std::uint32_t>> annoy_leaves<T>(const AnnoyIndex<T>&, std::size_t);
QUORVEX_INSTANTIATE(float)
QUORVEX_INSTANTIATE(double)
#undef QUORVEX_INSTANTIATE

}  // namespace quorvex::ann
