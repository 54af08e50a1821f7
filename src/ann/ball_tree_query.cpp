// Best-first searches of the ball tree with a budget of examined points.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ann/all_points_query.h"
#include "ann/ball_tree.h"
#include "ann/cluster_partition.h"
#include "ann/knn_heap.h"
#include "core/fault.h"
#include "core/parallel.h"
#include "core/saturate.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

template <class T>
T max0(T x) {
    return x > T(0) ? x : T(0);  // NaN gives 0
}

}  // namespace

template <class T>
core::Result<std::vector<std::pair<std::uint64_t, T>>, core::AnnError> ball_tree_query_point(
    const BallTree<T>& tree, std::size_t query, std::size_t k, std::optional<std::uint64_t> budget, bool verbose,
    std::atomic<std::uint64_t>& counter) {
    QV_CHECK(query < tree.n, "ball_tree_query_point: query out of range");
    if (verbose) count_queried_point(counter, tree.n);
    std::vector<std::pair<std::uint64_t, T>> out;
    // k = 0 returns an empty list before the tree is touched.
    if (k == 0) return out;
    // The default is computed in single precision and truncated: n = 1000 gives 50 and n = 10
    // gives 0.
    const std::uint64_t limit =
        budget ? *budget : core::saturate_cast<std::uint64_t>(static_cast<float>(tree.n) * 0.05f);
    // the budget ends a search only once it holds every neighbour it can
    const std::size_t wanted = std::min(k, tree.n);
    const std::size_t dim = tree.dim;
    // query indexes stored rows, not input rows. Its own row is scanned like any other.
    const T* q = tree.data.data() + query * dim;
    const bool cosine = tree.metric == core::DistanceMetric::Cosine;
    const T q_norm = cosine ? tree.norms[query] : T(1);
    auto to_row = [&](std::size_t p) {
        const T* r = tree.data.data() + p * dim;
        return cosine ? distance::cosine_distance(distance::dot(q, r, dim), tree.norms[p], q_norm)
                      : distance::squared_euclidean(q, r, dim);
    };
    auto to_centre = [&](std::size_t c) {
        const T* r = tree.centres.data() + c * dim;
        return cosine ? distance::cosine_distance(distance::dot(q, r, dim), tree.centre_norms[c], q_norm)
                      : distance::squared_euclidean(q, r, dim);
    };

    SortedBuffer<T> buffer;
    buffer.entries.reserve(wanted + 1);
    T worst = std::numeric_limits<T>::infinity();
    // Priorities are negated squared gaps, so the max-heap pops the nearest ball first; the root's
    // 0.0 is the highest possible priority.
    std::vector<std::pair<double, std::uint32_t>> queue;  // max-heap on priority
    queue.reserve(64);
    auto by_priority = [](const auto& a, const auto& b) { return a.first < b.first; };
    queue.emplace_back(0.0, tree.root);
    std::uint64_t examined = 0;
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), by_priority);
        const auto [priority, start_node] = queue.back();
        queue.pop_back();
        // Once k entries are held, a popped bound above the current worst ends the whole search,
        // since every remaining bound is at least as large. With k > n this never fires.
        if (buffer.size() >= k && -priority > static_cast<double>(worst)) break;
        std::uint32_t node = start_node;
        // The descent goes along the nearer child centre (ties go left) and queues each farther
        // sibling.
        while (tree.nodes[node].kind == BallNode<T>::kInternal) {
            const auto& b = tree.nodes[node];
            const std::uint32_t l = b.start_or_left, r = b.count_or_right;
            const T dl = to_centre(tree.nodes[l].centre), dr = to_centre(tree.nodes[r].centre);
            const bool go_left = dl <= dr;
            const std::uint32_t far = go_left ? r : l;
            const T df = go_left ? dr : dl;
            // The far ball's bound is the root of the distance to its centre minus the root of its
            // radius, clamped at 0 and squared back. Example: df = 25 and radius 4 give gap 3 and
            // priority -9; a query inside the ball gets priority 0.
            const T gap = max0(std::sqrt(max0(df)) - std::sqrt(max0(tree.nodes[far].radius)));
            queue.emplace_back(static_cast<double>(-(gap * gap)), far);
            std::push_heap(queue.begin(), queue.end(), by_priority);
            node = go_left ? l : r;
        }
        const auto& leaf = tree.nodes[node];
        // A whole leaf counts before the budget test, so a search can examine up to a leaf beyond
        // the limit.
        examined += leaf.count_or_right;
        for (std::uint32_t j = 0; j < leaf.count_or_right; ++j) {
            const std::size_t p = static_cast<std::size_t>(tree.members[leaf.start_or_left + j]);
            const T d = to_row(p);
            // A tie with the worst kept distance is not inserted. worst is refreshed from the
            // buffer's last entry once k entries are held.
            if (buffer.size() < k || d < worst) {
                buffer.insert(d, p, k);
                if (buffer.size() >= k) worst = buffer.entries.back().first;
            }
        }
        // With k = 10 and n = 3, wanted is 3, so the budget can still end the search.
        if (examined >= limit && buffer.size() >= wanted) break;
    }
    out.reserve(buffer.size());
    for (const auto& [d, p] : buffer.entries) out.emplace_back(tree.input_ids[p], d);
    return out;
}

template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_ball_tree(const BallTree<T>& tree, std::size_t k,
                                                                 std::optional<std::uint64_t> budget,
                                                                 bool return_dist, bool verbose) {
    std::atomic<std::uint64_t> unused{0};
    return query_all_points<T>(tree.n, 16, return_dist, verbose, NegativeDistances::ClampToZero,
                               [&](std::size_t i, NoQueryScratch&) -> core::Result<PointAnswer<T>, core::AnnError> {
                                   auto found = ball_tree_query_point(tree, i, k, budget, false, unused);
                                   if (!found.ok()) return core::make_err(std::move(found).error());
                                   const auto pairs = std::move(found).value();
                                   PointAnswer<T> a;
                                   a.input_id = static_cast<std::size_t>(tree.input_ids[i]);
                                   a.ids.resize(pairs.size());
                                   a.dists.resize(pairs.size());
                                   for (std::size_t j = 0; j < pairs.size(); ++j) {
                                       a.ids[j] = static_cast<std::size_t>(pairs[j].first);
                                       a.dists[j] = pairs[j].second;
                                   }
                                   return a;
                               });
}

#define QV_INSTANTIATE(T)                                                                                        \
    template core::Result<std::vector<std::pair<std::uint64_t, T>>, core::AnnError> ball_tree_query_point<T>(   \
        const BallTree<T>&, std::size_t, std::size_t, std::optional<std::uint64_t>, bool,                       \
        std::atomic<std::uint64_t>&);                                                                            \
    template core::Result<core::KnnResult<T>, core::AnnError> query_ball_tree<T>(                                \
        const BallTree<T>&, std::size_t, std::optional<std::uint64_t>, bool, bool);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::ann
