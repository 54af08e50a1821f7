// Queries of the HNSW index: greedy descent through the upper layers, then a
// bounded best-first search of layer 0, for every stored point.
#include <algorithm>
#include <cmath>
#include <utility>

#include "ann/all_points_query.h"
#include "ann/cluster_partition.h"
#include "ann/hnsw.h"
#include "ann/hnsw_measure.h"
#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::ann {

namespace {

// Each thread gets one scratch per element type, built on its first query and reused for every
// later one. ScratchLoan stops a second search from taking it while a search is still running.
template <class T>
HnswSearchScratch<T>& query_scratch() {
    thread_local HnswSearchScratch<T> scratch = new_hnsw_search_scratch<T>();
    return scratch;
}

// Kept out of line so the scratch is a plain reference here, not a
// thread-local address looked up again and again.
template <class T>
__attribute__((noinline)) std::pair<std::vector<std::uint64_t>, std::vector<T>> search(const HnswIndex<T>& index, const HnswMeasure<T>& measure,
                                                             std::size_t k, std::size_t ef_search,
                                                             HnswSearchScratch<T>& scratch) {
    // Layer 0 takes the first 2*m slots of a node's region, and layer L ≥ 1 takes the m slots
    // starting at (L+1)*m. For example, with m = 16 the layer-2 list starts 48 slots past
    // offsets[cur].
    const std::size_t m = index.m;
    const auto& store = index.neighbours;

    std::uint32_t cur = index.entry_point;
    // Greedy descent: on each upper layer, keep moving to the neighbour closest to the query until
    // none is closer. The node reached is the start for the layer below. With max_level 0 this
    // loop is skipped and the search starts at entry_point.
    for (std::size_t layer = index.max_level; layer >= 1; --layer) {
        T d_best = measure.one(cur);
        for (;;) {
            std::uint32_t best = cur;
            const std::size_t start = index.offsets[cur] + (layer + 1) * m;
            prefetch_list_rows(index, store, start, m);
            for (std::size_t j = 0; j < m; ++j) {
                const std::uint32_t e = store.load(start + j);
                if (e == kHnswEmpty) break;
                // A listed neighbour whose own level is below this layer is not followed here.
                if (index.levels[e] < layer) continue;
                const T d = measure.one(e);
                // Only a strictly smaller distance moves the walk, so d_best falls on every step
                // and the walk ends. Ties stay put.
                if (d < d_best) {
                    d_best = d;
                    best = e;
                }
            }
            // No neighbour is closer, so this node is a local minimum on this layer.
            if (best == cur) break;
            cur = best;
        }
    }

    auto& visited = scratch.visited;
    auto& candidates = scratch.candidates;
    auto& results = scratch.results;
    // The scratch is reused by every query of this thread, so the marks, the candidate heap and
    // the selection are cleared before each search.
    visited.reset(index.n);
    candidates.clear();
    scratch.selection.clear();
    // a bound of n is reached only when every node is in: no reservation
    // beyond n, whatever ef_search is
    results.reset(std::min(std::max(ef_search, k), index.n));

    // Layer 0 starts from the node the descent ended on.
    const T d_p = measure.one(cur);
    visited.mark(cur);
    candidates.emplace_back(d_p, cur);
    results.push(d_p, cur);

    auto offer = [&](T d, std::uint32_t e) {
        // Only a distance below the current worst result enters. A NaN distance fails this test
        // and is dropped.
        if (!(d < results.worst())) return;
        // its list's place is read when it is expanded
        __builtin_prefetch(index.offsets.data() + e);
        candidates.emplace_back(d, e);
        std::push_heap(candidates.begin(), candidates.end(), hnsw_candidate_later<T>);
        results.push(d, e);
    };
    // A layer-0 list holds 2*m slots. gather_unvisited stops at its first empty slot.
    const std::size_t width = 2 * m;
    // The buffer only ever grows, so later searches with the same m reuse it without allocating.
    if (scratch.fresh.size() < width) scratch.fresh.resize(width);
    while (!candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end(), hnsw_candidate_later<T>);
        const auto [dc, c] = candidates.back();
        candidates.pop_back();
        // Candidates come out in ascending order, so once the nearest remaining one is farther
        // than the worst result, every other one is too. A candidate equal to the worst is still
        // expanded.
        if (dc > results.worst()) break;
        // the likely next candidate's list, fetched while this one is expanded
        if (!candidates.empty()) store.prefetch(index.offsets[candidates.front().second]);
        const std::size_t count =
            gather_unvisited(index, store, index.offsets[c], width, true, visited, scratch.fresh.data());
        offer_distances(measure, scratch.fresh.data(), count, offer);
    }

    // results holds at most min(max(ef_search, k), n) entries. After sorting, only the first k
    // (fewer when fewer were found) are returned.
    results.sort_in_place();
    const std::size_t take = std::min(results.size(), k);
    std::pair<std::vector<std::uint64_t>, std::vector<T>> out;
    out.first.resize(take);
    out.second.resize(take);
    for (std::size_t j = 0; j < take; ++j) {
        out.first[j] = results.index_at(j);
        out.second[j] = results.dist_at(j);
    }
    return out;
}

}  // namespace

template <class T>
core::Result<std::pair<std::vector<std::uint64_t>, std::vector<T>>, core::AnnError> hnsw_search_point(
    const HnswIndex<T>& index, std::size_t i, std::size_t k, std::size_t ef_search, bool verbose,
    std::atomic<std::uint64_t>& counter) {
    QV_CHECK(i < index.n, "hnsw_search_point: point out of range");
    if (verbose) count_queried_point(counter, index.n);
    auto& scratch = query_scratch<T>();
    // The loan lives until this function returns, so the scratch is marked borrowed for the whole
    // search.
    ScratchLoan<T> loan(scratch);
    // the stored norm of row i is the query's norm
    const T q_norm = index.metric == core::DistanceMetric::Cosine ? index.norms[i] : T(0);
    // The query is the point's own stored row, so the point itself can appear in its own answer.
    const HnswMeasure<T> measure{index, index.row(i), q_norm};
    return search(index, measure, k, ef_search, scratch);
}

template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_hnsw_index(const HnswIndex<T>& index, std::size_t k,
                                                                  std::size_t ef_search, bool return_dist,
                                                                  bool verbose) {
    // hnsw_search_point is called with verbose off, so it never touches this counter.
    std::atomic<std::uint64_t> unused{0};
    return query_all_points<T>(index.n, 16, return_dist, verbose, NegativeDistances::ClampToZero,
                               [&](std::size_t i, NoQueryScratch&) -> core::Result<PointAnswer<T>, core::AnnError> {
                                   auto found = hnsw_search_point(index, i, k, ef_search, false, unused);
                                   // The first failing point's error becomes the error of the
                                   // whole query.
                                   if (!found.ok()) return core::make_err(std::move(found).error());
                                   auto [ids, ds] = std::move(found).value();
                                   PointAnswer<T> a;
                                   a.input_id = i;
                                   a.ids.assign(ids.begin(), ids.end());
                                   a.dists = std::move(ds);
                                   return a;
                               });
}

// Instantiated for float and double only, so other files can link against these two element types.
#define QV_INSTANTIATE(T)                                                                                        \
    template core::Result<std::pair<std::vector<std::uint64_t>, std::vector<T>>, core::AnnError>                  \
    hnsw_search_point<T>(const HnswIndex<T>&, std::size_t, std::size_t, std::size_t, bool,                       \
                         std::atomic<std::uint64_t>&);                                                           \
    template core::Result<core::KnnResult<T>, core::AnnError> query_hnsw_index<T>(                               \
        const HnswIndex<T>&, std::size_t, std::size_t, bool, bool);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::ann
