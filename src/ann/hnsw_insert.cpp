// Insertion of one node into the HNSW graph: greedy descent through the
// layers above the node's level, a bounded search on every layer from its
// level down to 0, the choice of its neighbours and the reverse links.
#include <algorithm>

#include "ann/hnsw.h"
#include "ann/hnsw_measure.h"
#include "ann/stored_distance.h"
#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::ann {

namespace {

template <class T>
T pair_distance(const HnswIndex<T>& index, std::size_t a, std::size_t b) {
    // Measures two stored nodes with the index's rows, metric and cosine norms.
    return stored_pair_distance(index.data, index.dim, index.metric, index.norms, a, b);
}

// The insertion scratch of the calling thread.
template <class T>
HnswSearchScratch<T>& insertion_scratch() {
    // There is one scratch per thread and float type, kept across insertions. Parallel workers
    // each get their own, so concurrent insertions never share visited marks or heaps.
    thread_local HnswSearchScratch<T> scratch = new_hnsw_search_scratch<T>();
    return scratch;
}

// Filled count of `cap` slots from `start`: the position of the first empty
// slot, or cap.
std::size_t filled_count(const AtomicIdStore& store, std::size_t start, std::size_t cap) {
    // Filled slots come first, so the scan stops at the first empty one.
    for (std::size_t j = 0; j < cap; ++j)
        if (store.load(start + j) == kHnswEmpty) return j;
    return cap;
}

bool lists_id(const AtomicIdStore& store, std::size_t start, std::size_t count, std::uint32_t id) {
    for (std::size_t j = 0; j < count; ++j)
        if (store.load(start + j) == id) return true;
    return false;
}

void write_list(AtomicIdStore& store, std::size_t start, std::size_t cap, const std::vector<std::uint32_t>& ids) {
    // Slots past the given ids are set empty, so a list shorter than before ends at its first
    // empty slot. Ids beyond cap are not written.
    for (std::size_t j = 0; j < cap; ++j) store.store(start + j, j < ids.size() ? ids[j] : kHnswEmpty);
}

// Bounded best-first search of layer l from ep, for node q; leaves the
// results in scratch.results.
template <class T>
void search_layer(const HnswIndex<T>& index, const HnswBuildGraph& graph, const HnswMeasure<T>& measure,
                  std::uint32_t ep, std::size_t l, HnswSearchScratch<T>& scratch) {
    auto& visited = scratch.visited;
    auto& candidates = scratch.candidates;
    auto& results = scratch.results;
    // Marks, candidates and the selection start empty for each search, and results keep at most
    // min(ef_construction, n) nearest nodes.
    visited.reset(index.n);
    candidates.clear();
    scratch.selection.clear();
    // a bound of n is never reached before every node is in: no reservation
    // beyond n, whatever ef_construction is
    results.reset(std::min(index.ef_construction, index.n));

    // The start node seeds both the candidate heap and the results.
    const T d_ep = measure.one(ep);
    visited.mark(ep);
    candidates.emplace_back(d_ep, ep);
    results.push(d_ep, ep);

    auto offer = [&](T d, std::uint32_t u) {
        // Only a node strictly nearer than the current worst result is queued; a tie with the
        // worst is dropped.
        if (!(d < results.worst())) return;
        // its level and its list's place are read when it is expanded
        __builtin_prefetch(graph.offsets.data() + u);
        __builtin_prefetch(graph.levels.data() + u);
        candidates.emplace_back(d, u);
        // With hnsw_candidate_later as the comparator, the nearest candidate sits at the front,
        // which is where pop_heap takes from.
        std::push_heap(candidates.begin(), candidates.end(), hnsw_candidate_later<T>);
        results.push(d, u);
    };
    while (!candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end(), hnsw_candidate_later<T>);
        const auto [dc, c] = candidates.back();
        candidates.pop_back();
        // The search ends here because every remaining candidate is at least as far as this one,
        // and this one is already farther than the worst kept result.
        if (dc > results.worst()) break;
        // the likely next candidate's list, fetched while this one is expanded
        if (!candidates.empty()) graph.neighbours.prefetch(graph.list_start(candidates.front().second, l));
        // A node whose top layer is below l has no list on l; list_start would point past its own
        // slots.
        if (graph.levels[c] < l) continue;
        const std::size_t cap = graph.cap(l);
        if (scratch.fresh.size() < cap) scratch.fresh.resize(cap);
        // The unvisited ids of c's list go into fresh. offer_distances then measures them against
        // q and passes each one to offer.
        const std::size_t count = gather_unvisited(index, graph.neighbours, graph.list_start(c, l), cap, false,
                                                   visited, scratch.fresh.data());
        offer_distances(measure, scratch.fresh.data(), count, offer);
    }
}

// Re-selects the list of `owner` on layer l in place with q; the caller
// holds the owner's cell.
template <class T>
void reselect_live(const HnswIndex<T>& index, HnswBuildGraph& graph, std::uint32_t q, std::uint32_t owner,
                   std::size_t l) {
    // Reads the owner's current filled slots, re-prunes them with q added and writes the result
    // back. The caller's lock keeps the read and the write consistent.
    const std::size_t start = graph.list_start(owner, l), cap = graph.cap(l);
    const std::size_t count = filled_count(graph.neighbours, start, cap);
    std::vector<std::uint32_t> ids(count);
    for (std::size_t j = 0; j < count; ++j) ids[j] = graph.neighbours.load(start + j);
    write_list(graph.neighbours, start, cap, hnsw_shrink_neighbours(ids, q, owner, cap, index));
}

// Links s back to q on layer l.
template <class T>
void link_back(const HnswIndex<T>& index, HnswBuildGraph& graph, std::uint32_t s, std::uint32_t q, std::size_t l,
               std::vector<std::uint32_t>& snapshot) {
    const std::size_t start = graph.list_start(s, l), cap = graph.cap(l);
    snapshot.resize(cap);
    {
        // The list is copied under the owner's cell, so a concurrent writer is never seen halfway
        // through a rewrite.
        CellGuard hold(graph.locks, s);
        for (std::size_t j = 0; j < cap; ++j) snapshot[j] = graph.neighbours.load(start + j);
    }
    const std::size_t count = static_cast<std::size_t>(
        std::find(snapshot.begin(), snapshot.end(), kHnswEmpty) - snapshot.begin());
    // q is already linked from s, so there is nothing to do.
    if (std::find(snapshot.begin(), snapshot.begin() + static_cast<std::ptrdiff_t>(count), q) !=
        snapshot.begin() + static_cast<std::ptrdiff_t>(count))
        return;
    // There is room left. The list is re-read under the lock, because another insertion may have
    // added q or filled the last slot between the two locks; a list that filled in the meantime is
    // re-pruned live.
    if (count < cap) {
        CellGuard hold(graph.locks, s);
        const std::size_t count2 = filled_count(graph.neighbours, start, cap);
        if (lists_id(graph.neighbours, start, count2, q)) return;
        if (count2 < cap)
            graph.neighbours.store(start + count2, q);
        else
            reselect_live(index, graph, q, s, l);
        return;
    }
    // Full: prune the snapshot without the lock, write only if unchanged.
    const std::vector<std::uint32_t> kept = hnsw_shrink_neighbours(snapshot, q, s, cap, index);
    CellGuard hold(graph.locks, s);
    const std::size_t count2 = filled_count(graph.neighbours, start, cap);
    // The pruned list is written only if the list still equals the snapshot. Otherwise, unless q
    // got in meanwhile, the current list is re-pruned under the lock.
    bool unchanged = count2 == count;
    for (std::size_t j = 0; unchanged && j < count; ++j) unchanged = graph.neighbours.load(start + j) == snapshot[j];
    if (unchanged) {
        write_list(graph.neighbours, start, cap, kept);
    } else if (!lists_id(graph.neighbours, start, count2, q)) {
        reselect_live(index, graph, q, s, l);
    }
}

}  // namespace

template <class T>
HnswSearchScratch<T> new_hnsw_search_scratch() {
    HnswSearchScratch<T> s;
    // Buffers start with room for 1000 entries.
    s.visited.reset(1000);
    s.candidates.reserve(1000);
    s.results.reset(1000);
    s.selection.reserve(1000);
    return s;
}

template <class T>
std::vector<std::uint32_t> hnsw_shrink_neighbours(const std::vector<std::uint32_t>& ids, std::uint32_t q,
                                                  std::uint32_t owner, std::size_t cap, const HnswIndex<T>& index) {
    index.prefetch_rows(ids.data(), ids.size());
    index.prefetch_row(q);
    std::vector<std::pair<T, std::uint64_t>> pairs;
    pairs.reserve(ids.size() + 1);
    // Distances are measured from the owner to its current neighbours and to q, then sorted by
    // (distance, id) through candidate_before. q stays only if the heuristic keeps it.
    for (const std::uint32_t x : ids) pairs.emplace_back(pair_distance(index, owner, x), x);
    pairs.emplace_back(pair_distance(index, owner, q), q);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return candidate_before(a.first, static_cast<std::size_t>(a.second), b.first,
                                static_cast<std::size_t>(b.second));
    });
    std::vector<std::uint32_t> kept;
    hnsw_select_neighbours(pairs, cap, [&](std::size_t a, std::size_t b) { return pair_distance(index, a, b); },
                           kept);
    return kept;
}

template <class T>
void hnsw_insert(const HnswIndex<T>& index, std::size_t q, HnswBuildGraph& graph, HnswSearchScratch<T>& scratch) {
    QV_CHECK(q < index.n, "hnsw_insert: node out of range");
    // The loan marks the scratch as borrowed for this insertion, so it serves one search at a
    // time.
    ScratchLoan<T> loan(scratch);
    const std::size_t level = graph.levels[q];
    // The norm is read only for cosine; other metrics carry no norms.
    const T q_norm = index.metric == core::DistanceMetric::Cosine ? index.norms[q] : T(0);
    const HnswMeasure<T> measure{index, index.row(q), q_norm};

    // Greedy descent from the entry point: on each layer above q's level, ep moves to any
    // neighbour strictly nearer than the best so far, until a full pass finds none.
    std::uint32_t ep = index.entry_point;
    T best = measure.one(ep);
    for (std::size_t t = index.max_level; t > level; --t) {
        // An ep below layer t has no list there, so it is kept unchanged for the next layer down.
        if (graph.levels[ep] < t) continue;
        for (;;) {
            std::uint32_t nearer = kHnswEmpty;
            const std::size_t start = graph.list_start(ep, t), cap = graph.cap(t);
            prefetch_list_rows(index, graph.neighbours, start, cap);
            for (std::size_t j = 0; j < cap; ++j) {
                const std::uint32_t u = graph.neighbours.load(start + j);
                if (u == kHnswEmpty) break;
                const T d = measure.one(u);
                if (d < best) {
                    best = d;
                    nearer = u;
                }
            }
            if (nearer == kHnswEmpty) break;
            ep = nearer;
        }
    }

    auto& chosen = scratch.chosen;
    // Layers run from q's level down to 0; using l-- > 0 on level + 1 visits level itself first.
    for (std::size_t l = level + 1; l-- > 0;) {
        search_layer(index, graph, measure, ep, l, scratch);
        auto& results = scratch.results;
        results.sort_in_place();
        auto& selection = scratch.selection;
        selection.clear();
        for (std::size_t j = 0; j < results.size(); ++j)
            if (results.index_at(j) != q) selection.emplace_back(results.dist_at(j), results.index_at(j));
        const std::size_t cap = graph.cap(l);
        for (const auto& e : selection) index.prefetch_row(static_cast<std::size_t>(e.second));
        // When there are fewer results than the list holds, all are kept unpruned. For example, 20
        // results on layer 0 with M = 16 (cap 32) keep all 20.
        if (selection.size() < cap) {
            chosen.clear();
            for (const auto& e : selection) chosen.push_back(static_cast<std::uint32_t>(e.second));
        } else {
            hnsw_select_neighbours(selection, cap,
                                   [&](std::size_t a, std::size_t b) { return pair_distance(index, a, b); }, chosen);
        }
        {
            // q's list is written under q's cell, because other insertions linking back to q write
            // the same slots.
            CellGuard hold(graph.locks, q);
            write_list(graph.neighbours, graph.list_start(q, l), cap, chosen);
        }
        for (const std::uint32_t s : chosen) graph.neighbours.prefetch(graph.list_start(s, l));
        for (const std::uint32_t s : chosen) {
            // A neighbour without a list on layer l gets no reverse link.
            if (s == q || graph.levels[s] < l) continue;
            link_back(index, graph, s, static_cast<std::uint32_t>(q), l, scratch.snapshot);
        }
        // The first chosen id, the nearest one kept, starts the search on the next layer down.
        if (!chosen.empty()) ep = chosen[0];
    }
}

template <class T>
void insert_level_parallel(const std::vector<std::uint32_t>& bucket, const HnswIndex<T>& index,
                           HnswBuildGraph& graph) {
    // Each node of the bucket is inserted with the running thread's own scratch. Nodes of one
    // bucket are inserted concurrently, with every list write made under its owner's cell.
    core::parallel_for(
        0, bucket.size(), [&](std::size_t i) { hnsw_insert(index, bucket[i], graph, insertion_scratch<T>()); }, 16);
}

// The build's sequential path uses the same thread-local scratch.
template <class T>
void insert_level_sequential(const std::vector<std::uint32_t>& bucket, const HnswIndex<T>& index,
                             HnswBuildGraph& graph) {
    // One scratch serves the whole bucket, since each insertion finishes before the next one
    // starts.
    auto& scratch = insertion_scratch<T>();
    for (const std::uint32_t v : bucket) hnsw_insert(index, v, graph, scratch);
}

// Explicit float and double instantiations of the insertion functions.
#define QV_INSTANTIATE(T)                                                                                          \
    template HnswSearchScratch<T> new_hnsw_search_scratch<T>();                                                    \
    template std::vector<std::uint32_t> hnsw_shrink_neighbours<T>(const std::vector<std::uint32_t>&,             \
                                                                  std::uint32_t, std::uint32_t, std::size_t,      \
                                                                  const HnswIndex<T>&);                           \
    template void hnsw_insert<T>(const HnswIndex<T>&, std::size_t, HnswBuildGraph&, HnswSearchScratch<T>&);        \
    template void insert_level_parallel<T>(const std::vector<std::uint32_t>&, const HnswIndex<T>&,                \
                                           HnswBuildGraph&);                                                       \
    template void insert_level_sequential<T>(const std::vector<std::uint32_t>&, const HnswIndex<T>&,              \
                                             HnswBuildGraph&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::ann
