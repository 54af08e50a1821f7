/*
 * Builds the mutual-reachability spanning tree. Points are first copied into one row-major buffer.
 * A complete binary kd-tree is stored in flat arrays, with node j's children at 2j+1 and 2j+2 and
 * a bounding box per node. Squared core distances come from parallel k-NN queries. Boruvka rounds
 * then tag nodes lying wholly in one component, find each point's nearest foreign point in
 * parallel, keep the best candidate per component and unite. Distances stay squared until the
 * final square root, and leftover components are chained by infinite edges.
 */
#include "evoc/kd_tree_mst.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ann/knn_heap.h"
#include "core/fault.h"
#include "core/parallel.h"
#include "distance/kernels.h"
#include "evoc/disjoint_set.h"

namespace quorvex::evoc {

namespace {

constexpr std::size_t kLeafTarget = 40;

template <class T>
struct KdTree {
    // build_node permutes point_indices in place so each node owns the contiguous range
    // [node_start, node_end). node_lower and node_upper hold n_dims values per node.
    std::vector<std::size_t> point_indices;
    std::vector<std::size_t> node_start, node_end;
    std::vector<unsigned char> node_is_leaf;
    std::vector<T> node_lower, node_upper;
    std::size_t n_nodes = 0, n_dims = 0;
};

// max that ignores NaN (the other operand is taken).
template <class T>
T max_ignoring_nan(T a, T b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

template <class T>
void build_node(KdTree<T>& t, const std::vector<T>& data, std::size_t start, std::size_t end, std::size_t node) {
    const std::size_t dim = t.n_dims;
    T* lo = t.node_lower.data() + node * dim;
    T* hi = t.node_upper.data() + node * dim;
    if (end > start) {
        const T* first = data.data() + t.point_indices[start] * dim;
        std::copy(first, first + dim, lo);
        std::copy(first, first + dim, hi);
        for (std::size_t p = start + 1; p < end; ++p) {
            const T* x = data.data() + t.point_indices[p] * dim;
            for (std::size_t d = 0; d < dim; ++d) {
                if (x[d] < lo[d]) lo[d] = x[d];
                if (x[d] > hi[d]) hi[d] = x[d];
            }
        }
    }
    t.node_start[node] = start;
    t.node_end[node] = end;
    // A node becomes a leaf when its first child would fall outside the node array or it holds
    // fewer than two points.
    if (2 * node + 1 >= t.n_nodes || end - start < 2) {
        t.node_is_leaf[node] = 1;
        return;
    }
    t.node_is_leaf[node] = 0;
    // The split axis is the widest box side. Because the test is strict, ties keep the lowest
    // dimension, and a box of zero extent splits on axis 0.
    std::size_t axis = 0;
    T spread = T(0);
    for (std::size_t d = 0; d < dim; ++d)
        if (hi[d] - lo[d] > spread) {
            spread = hi[d] - lo[d];
            axis = d;
        }
    // nth_element places the median along the axis at mid, and equal coordinates are ordered by
    // point index so the split is deterministic. The left child gets the smaller half; for 5
    // points mid is 2, giving 2 left and 3 right.
    const std::size_t mid = (end - start) / 2;
    auto first = t.point_indices.begin() + static_cast<std::ptrdiff_t>(start);
    std::nth_element(first, first + static_cast<std::ptrdiff_t>(mid), t.point_indices.begin() + static_cast<std::ptrdiff_t>(end),
                     [&](std::size_t a, std::size_t b) {
                         const T xa = data[a * dim + axis], xb = data[b * dim + axis];
                         return xa < xb || (xa == xb && a < b);
                     });
    build_node(t, data, start, start + mid, 2 * node + 1);
    build_node(t, data, start + mid, end, 2 * node + 2);
}

template <class T>
T box_distance(const KdTree<T>& t, const T* x, std::size_t node) {
    const T* lo = t.node_lower.data() + node * t.n_dims;
    const T* hi = t.node_upper.data() + node * t.n_dims;
    T s = T(0);
    for (std::size_t d = 0; d < t.n_dims; ++d) {
        T g = T(0);
        if (lo[d] > x[d])
            g = lo[d] - x[d];
        else if (x[d] > hi[d])
            g = x[d] - hi[d];
        s += g * g;
    }
    return s;
}

template <class T>
void knn_query(const KdTree<T>& t, const std::vector<T>& data, const T* q, std::size_t exclude, std::size_t node,
               ann::KnnHeap<T>& heap) {
    const std::size_t dim = t.n_dims;
    for (;;) {
        const T b = box_distance(t, q, node);
        // The nearer child is searched first, and the loop then continues into the farther one.
        // That child's bound is rechecked at the top of the loop against the heap as the first
        // search left it.
        if (heap.full() && b > heap.worst()) return;
        if (t.node_is_leaf[node]) break;
        const std::size_t l = 2 * node + 1, r = 2 * node + 2;
        const T bl = box_distance(t, q, l), br = box_distance(t, q, r);
        const bool left_first = bl <= br;
        knn_query(t, data, q, exclude, left_first ? l : r, heap);
        node = left_first ? r : l;
    }
    for (std::size_t p = t.node_start[node]; p < t.node_end[node]; ++p) {
        const std::size_t m = t.point_indices[p];
        // Skipping the query point makes the core distance the one to the k-th other point.
        if (m == exclude) continue;
        heap.push(distance::squared_euclidean(data.data() + m * dim, q, dim), m);
    }
}

// Bundles the read-only state that every parallel component query of a round shares;
// point_component and node_component are rebuilt before each round.
template <class T>
struct ComponentSearch {
    const KdTree<T>& t;
    const std::vector<T>& data;
    const std::vector<T>& core;
    const std::vector<std::size_t>& point_component;
    const std::vector<std::int64_t>& node_component;
};

template <class T>
void component_query(const ComponentSearch<T>& s, std::size_t a, std::size_t node, T b, std::size_t& best_index,
                     T& best) {
    const KdTree<T>& t = s.t;
    const std::size_t dim = t.n_dims;
    if (b > best) return;
    const std::size_t ca = s.point_component[a];
    const T* xa = s.data.data() + a * dim;
    for (;;) {
        // core[a] is a lower bound on every reachability from a, so once it exceeds best no
        // candidate can improve.
        if (s.core[a] > best) return;
        // A subtree tagged with a's own component holds no foreign point.
        if (s.node_component[node] == static_cast<std::int64_t>(ca)) return;
        if (t.node_is_leaf[node]) break;
        const std::size_t l = 2 * node + 1, r = 2 * node + 2;
        const T bl = box_distance(t, xa, l), br = box_distance(t, xa, r);
        const bool left_first = bl <= br;
        component_query(s, a, left_first ? l : r, left_first ? bl : br, best_index, best);
        const T far = left_first ? br : bl;
        if (far > best) return;
        node = left_first ? r : l;
    }
    for (std::size_t p = t.node_start[node]; p < t.node_end[node]; ++p) {
        const std::size_t h = t.point_indices[p];
        if (s.point_component[h] == ca) continue;
        // core[h] bounds the reachability of h from below, so points whose core already exceeds
        // best are skipped before the distance is computed.
        if (s.core[h] > best) continue;
        const T d2 = distance::squared_euclidean(xa, s.data.data() + h * dim, dim);
        // r is max(core[h], core[a], d2), all squared. The strict comparison keeps the first point
        // met on a tie, so the fixed nearer-child-first traversal decides ties.
        const T r = max_ignoring_nan(s.core[h], max_ignoring_nan(s.core[a], d2));
        if (r < best) {
            best = r;
            best_index = h;
        }
    }
}

}  // namespace

template <class T>
std::vector<MstEdge<T>> kd_tree_mst(const std::vector<std::vector<T>>& rows, std::size_t min_samples) {
    std::vector<MstEdge<T>> edges;
    const std::size_t n = rows.size();
    if (n < 2) return edges;
    const std::size_t dim = rows[0].size();
    QV_CHECK(dim >= 1, "kd-tree MST: rows without coordinates");
    std::vector<T> data;
    data.reserve(n * dim);
    for (const auto& r : rows) {
        QV_CHECK(r.size() == dim, "kd-tree MST: rows of unequal length");
        for (T v : r) QV_CHECK(!std::isnan(v), "kd-tree MST: NaN coordinate");
        data.insert(data.end(), r.begin(), r.end());
    }

    KdTree<T> t;
    t.n_dims = dim;
    std::size_t depth = 1;
    // Depth is floor(log2((n-1)/40)) + 1 for n over 40. For n 1000: 999/40 is 24.975, log2 gives
    // about 4.64, so depth is 5, which yields 31 nodes and 16 leaves of about 62 points.
    if (n > kLeafTarget)
        depth = static_cast<std::size_t>(std::floor(std::log2(static_cast<double>(n - 1) / static_cast<double>(kLeafTarget)))) + 1;
    t.n_nodes = (std::size_t(1) << depth) - 1;
    t.point_indices.resize(n);
    for (std::size_t i = 0; i < n; ++i) t.point_indices[i] = i;
    t.node_start.assign(t.n_nodes, 0);
    t.node_end.assign(t.n_nodes, 0);
    t.node_is_leaf.assign(t.n_nodes, 1);
    t.node_lower.assign(t.n_nodes * dim, T(0));
    t.node_upper.assign(t.n_nodes * dim, T(0));
    build_node(t, data, 0, n, 0);

    // Squared core distances.
    const std::size_t k = std::min(min_samples, n - 1);
    std::vector<T> core(n, T(0));
    if (k > 0) {
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                ann::KnnHeap<T> heap(k);
                knn_query(t, data, data.data() + i * dim, i, 0, heap);
                auto sorted = heap.into_sorted();
                QV_CHECK(!sorted.second.empty(), "kd-tree MST: empty neighbour list");
                core[i] = sorted.second.back();
            },
            64);
    }

    DisjointSet set(n);
    edges.reserve(n - 1);
    std::vector<std::size_t> point_component(n, 0);
    // -1 marks a node whose points span more than one component.
    std::vector<std::int64_t> node_component(t.n_nodes, -1);
    std::vector<std::size_t> found(n);
    std::vector<T> found_dist(n);
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    // table_from equal to kNone marks a component with no candidate yet this round. Entries are
    // reset after the merge loop so the next round starts clean.
    std::vector<std::size_t> table_from(n, kNone), table_to(n);
    std::vector<T> table_dist(n);
    std::vector<std::size_t> roots;
    const ComponentSearch<T> search{t, data, core, point_component, node_component};

    while (edges.size() < n - 1) {
        for (std::size_t i = 0; i < n; ++i) point_component[i] = set.find(i);
        // Nodes are visited from the highest index down so both children (2j+1, 2j+2) are tagged
        // before their parent.
        for (std::size_t jj = t.n_nodes; jj-- > 0;) {
            std::int64_t c = -1;
            if (t.node_is_leaf[jj]) {
                if (t.node_end[jj] > t.node_start[jj]) {
                    c = static_cast<std::int64_t>(point_component[t.point_indices[t.node_start[jj]]]);
                    for (std::size_t p = t.node_start[jj] + 1; p < t.node_end[jj]; ++p)
                        if (point_component[t.point_indices[p]] != static_cast<std::size_t>(c)) {
                            c = -1;
                            break;
                        }
                }
            } else {
                const std::size_t l = 2 * jj + 1, r = 2 * jj + 2;
                // An inner node is tagged only when both children carry the same component and
                // neither is mixed.
                if (r < t.n_nodes && node_component[l] != -1 && node_component[l] == node_component[r])
                    c = node_component[l];
            }
            node_component[jj] = c;
        }
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                // bi starts at i, so found[i] == i afterwards means the query met no eligible
                // foreign point.
                std::size_t bi = i;
                T bd = std::numeric_limits<T>::max();
                component_query(search, i, 0, box_distance(t, data.data() + i * dim, 0), bi, bd);
                found[i] = bi;
                found_dist[i] = bd;
            },
            64);
        roots.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (found[i] == i) continue;
            const std::size_t c = point_component[i];
            // Per component the smallest found distance wins. Since i ascends and the comparison
            // is strict, ties keep the lowest point index.
            if (table_from[c] == kNone) {
                roots.push_back(c);
                table_from[c] = i;
                table_to[c] = found[i];
                table_dist[c] = found_dist[i];
            } else if (found_dist[i] < table_dist[c]) {
                table_from[c] = i;
                table_to[c] = found[i];
                table_dist[c] = found_dist[i];
            }
        }
        if (roots.empty()) break;
        // Sorting the roots fixes the order in which edges are added, independent of how the
        // queries were scheduled.
        std::sort(roots.begin(), roots.end());
        bool merged = false;
        for (std::size_t c : roots) {
            // unite fails when an earlier edge of this round already joined the two sides. For
            // example, if A's best goes to B and B's best to A, the first adds the edge and the
            // second adds nothing.
            if (edges.size() < n - 1 && set.unite(table_from[c], table_to[c])) {
                edges.push_back(MstEdge<T>{table_from[c], table_to[c], table_dist[c]});
                merged = true;
            }
            table_from[c] = kNone;
        }
        if (!merged) break;
    }
    // Turns the squared reachability weights into plain distances.
    for (auto& e : edges) e.weight = std::sqrt(e.weight);

    // A forest: join the components in ascending order of their smallest point.
    if (edges.size() < n - 1) {
        std::vector<std::size_t> firsts;
        // seen is indexed by root, and firsts collects each component's smallest point in
        // ascending order.
        std::vector<unsigned char> seen(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t r = set.find(i);
            if (!seen[r]) {
                seen[r] = 1;
                firsts.push_back(i);
            }
        }
        for (std::size_t c = 1; c < firsts.size(); ++c)
            edges.push_back(MstEdge<T>{firsts[c - 1], firsts[c], std::numeric_limits<T>::infinity()});
    }
    return edges;
}

template std::vector<MstEdge<float>> kd_tree_mst<float>(const std::vector<std::vector<float>>&, std::size_t);
template std::vector<MstEdge<double>> kd_tree_mst<double>(const std::vector<std::vector<double>>&, std::size_t);

}  // namespace quorvex::evoc
