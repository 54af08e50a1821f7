// The HNSW index: a layered proximity graph (hierarchical navigable small
// world) over the rows of a matrix, built once and queried for the nearest
// neighbours of every stored point.
//
// Neighbour store: node i owns M (levels[i] + 2) consecutive slots from
// offsets[i]: 2M for layer 0, then M for each layer l = 1 .. levels[i] at
// offsets[i] + (l + 1) M. A slot holds a node id or kEmpty; the filled slots
// of a list come first, so the first empty slot ends it.
//
// The build draws every node's level, fixes the entry point (the smallest
// node of the top level, never inserted itself) and inserts the nodes level
// by level from the top down; a level of more than 100 nodes is inserted
// in parallel. Writers of a list hold its owner's cell of a striped lock
// table; readers take no lock and read single slots atomically.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ann/knn_heap.h"
#include "ann/striped_lock.h"
#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/huge_pages.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

inline constexpr std::uint32_t kHnswEmpty = AtomicIdStore::kEmpty;
inline constexpr std::uint8_t kHnswMaxLevel = 15;
// Buckets of at most this many nodes are inserted on the calling thread.
inline constexpr std::size_t kHnswSequentialBucket = 100;

template <class T>
struct HnswIndex {
    std::vector<T> data;                 // n x dim, row-major
    std::vector<T> norms;                // L2 norm per row for Cosine, else empty
    std::vector<std::uint8_t> levels;    // top layer of every node
    AtomicIdStore neighbours;            // the neighbour store (empty while building)
    std::vector<std::uint64_t> offsets;  // first slot of every node (empty while building)
    std::size_t dim = 0;
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t ef_construction = 0;
    std::uint32_t entry_point = 0;
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;
    std::uint8_t max_level = 0;

    const T* row(std::size_t i) const { return data.data() + i * dim; }
    // Asks the processor to bring the start of row i into the cache.
    // Every cache line of the first 512 bytes is asked for, the row's last
    // partial line included.
    void prefetch_row(std::size_t i) const {
        const char* p = reinterpret_cast<const char*>(row(i));
        const std::size_t bytes = std::min<std::size_t>(dim * sizeof(T), 512);
        if (bytes == 0) return;
        for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
        __builtin_prefetch(p + bytes - 1);
    }
    // The rows and norms of `count` nodes, asked for ahead of their
    // distances.
    template <class Id>
    void prefetch_rows(const Id* ids, std::size_t count) const {
        for (std::size_t j = 0; j < count; ++j) {
            prefetch_row(static_cast<std::size_t>(ids[j]));
            if (!norms.empty()) __builtin_prefetch(norms.data() + ids[j]);
        }
    }
};

// The graph while it is being filled; insertions write its lists.
struct HnswBuildGraph {
    std::vector<std::uint64_t> offsets;
    StripedLockTable locks;
    std::vector<std::uint8_t> levels;
    AtomicIdStore neighbours;
    std::size_t m = 0;

    // First slot of node v's list on layer l, and the list's slot count.
    std::size_t list_start(std::size_t v, std::size_t l) const { return offsets[v] + (l == 0 ? 0 : (l + 1) * m); }
    std::size_t cap(std::size_t l) const { return l == 0 ? 2 * m : m; }
};

// Visited marks stamped with a search number, so starting a search costs
// nothing (the marks are cleared only when the number wraps).
class VisitedMarks {
public:
    void reset(std::size_t n) {
        if (marks_.size() < n) {
            core::reserve_huge(marks_, n);
            marks_.resize(n, 0);
        }
        if (++epoch_ == 0) {
            std::fill(marks_.begin(), marks_.end(), 0);
            epoch_ = 1;
        }
    }
    bool test(std::size_t i) const { return marks_[i] == epoch_; }
    void prefetch(std::size_t i) const { __builtin_prefetch(marks_.data() + i); }
    // Marks i; true when it was not marked yet.
    bool mark(std::size_t i) {
        if (marks_[i] == epoch_) return false;
        marks_[i] = epoch_;
        return true;
    }

private:
    std::vector<std::uint32_t> marks_;
    std::uint32_t epoch_ = 0;
};

// Search state of one thread: one for insertions and one for queries, per
// float type, each borrowed by one search at a time.
template <class T>
struct HnswSearchScratch {
    VisitedMarks visited;
    std::vector<std::pair<T, std::uint64_t>> candidates;  // min-heap on (distance, id)
    KnnHeap<T> results;
    std::vector<std::pair<T, std::uint64_t>> selection;
    std::vector<std::uint32_t> fresh;     // the not yet visited ids of one list
    std::vector<std::uint32_t> chosen;    // an inserted node's neighbours on one layer
    std::vector<std::uint32_t> snapshot;  // a list read for a reverse link
    bool borrowed = false;
};

template <class T>
HnswSearchScratch<T> new_hnsw_search_scratch();

// Level of one draw x of the level generator: floor(-ln(u) * inv_log_m) with
// u = (x >> 11) 2^-53, 15 when not finite, capped at 15.
std::uint8_t hnsw_level_of(std::uint64_t x, double inv_log_m);

// The build's checks on M and ef_construction and on the sizes they imply:
// the store of n nodes with the given levels and the lock table for
// `threads` workers. Also gives the offsets (running sums of M (level + 2)).
core::Result<std::vector<std::uint64_t>, core::AnnError> hnsw_offsets(const std::vector<std::uint8_t>& levels,
                                                                      std::uint64_t m);

// Builds the index. The metric is parsed here (an unknown name prints the
// metric warning and uses squared Euclidean distance). M below 2,
// ef_construction 0 and sizes that overflow are refused.
template <class T>
core::Result<HnswIndex<T>, core::AnnError> build_hnsw_index(const core::DenseMatrix<T>& data, std::uint64_t m,
                                                            std::uint64_t ef_construction, const std::string& metric,
                                                            std::uint64_t seed, bool verbose);

// Inserts node q (called once per node but the entry point, after every
// node of a higher level).
template <class T>
void hnsw_insert(const HnswIndex<T>& index, std::size_t q, HnswBuildGraph& graph, HnswSearchScratch<T>& scratch);

// Inserts the nodes of one bucket through the worker pool.
template <class T>
void insert_level_parallel(const std::vector<std::uint32_t>& bucket, const HnswIndex<T>& index, HnswBuildGraph& graph);

// Inserts the nodes of one bucket one after another on the calling thread.
template <class T>
void insert_level_sequential(const std::vector<std::uint32_t>& bucket, const HnswIndex<T>& index,
                             HnswBuildGraph& graph);

// Re-prunes the list `ids` of `owner` with the new node q: at most cap ids,
// nearest to the owner first.
template <class T>
std::vector<std::uint32_t> hnsw_shrink_neighbours(const std::vector<std::uint32_t>& ids, std::uint32_t q,
                                                  std::uint32_t owner, std::size_t cap, const HnswIndex<T>& index);

// The pruning heuristic over entries ascending by distance to the node: an
// entry is kept unless a kept one is strictly nearer to it than the node is;
// stops at `cap` kept. `pair_distance(a, b)` measures two stored nodes.
template <class T, class PairDistance>
void hnsw_select_neighbours(const std::vector<std::pair<T, std::uint64_t>>& entries, std::size_t cap,
                            PairDistance&& pair_distance, std::vector<std::uint32_t>& kept) {
    kept.clear();
    for (const auto& [dc, c] : entries) {
        if (kept.size() >= cap) break;
        bool keep = true;
        for (const std::uint32_t k : kept) {
            if (dc > pair_distance(static_cast<std::size_t>(c), static_cast<std::size_t>(k))) {
                keep = false;
                break;
            }
        }
        if (keep) kept.push_back(static_cast<std::uint32_t>(c));
    }
}

// Every stored point's min(k, reached) nearest stored points (itself
// included), ascending by (distance, id), with ef = max(ef_search, k);
// distances clamped at 0 when return_dist.
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_hnsw_index(const HnswIndex<T>& index, std::size_t k,
                                                                  std::size_t ef_search, bool return_dist,
                                                                  bool verbose);

// One point's search: row i as the query.
template <class T>
core::Result<std::pair<std::vector<std::uint64_t>, std::vector<T>>, core::AnnError> hnsw_search_point(
    const HnswIndex<T>& index, std::size_t i, std::size_t k, std::size_t ef_search, bool verbose,
    std::atomic<std::uint64_t>& counter);

}  // namespace quorvex::ann
