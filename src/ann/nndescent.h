// NN-Descent: an approximate k-nearest-neighbour graph built by local joins.
//
// The build seeds every point's row from a tree forest (an Annoy forest, or
// a kd-forest for Manhattan data), then iterates: every point samples its
// new and old neighbours by a hashed pair priority, the local join compares
// each point's candidates with each other and proposes edges, and the
// proposals, sorted by target, are applied to the rows chunk by chunk under
// a memory budget. An iteration whose share of accepted edges falls below
// `delta` ends the build. The graph answers queries by a beam search seeded
// from the forest, or gives each point's neighbours straight from its row.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ann/annoy.h"
#include "ann/kd_forest.h"
#include "ann/point_answer.h"
#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

inline constexpr std::uint32_t kNndEmpty = 0x7FFFFFFF;    // id of an empty entry
inline constexpr std::uint32_t kNndNewFlag = 0x80000000;  // set on entries not yet joined

// One slot of a graph row; an empty slot is (kNndEmpty, largest finite T).
// Filled entries come first, ascending by distance, no index twice.
template <class T>
struct NnDescentEntry {
    std::uint32_t id = kNndEmpty;
    T dist = std::numeric_limits<T>::max();
};

// An edge the local join proposes for the row of `target`.
template <class T>
struct NnDescentUpdate {
    std::uint32_t target = 0;
    std::uint32_t candidate = 0;
    T dist = T(0);
};

template <class T>
using NnDescentForest = std::variant<AnnoyIndex<T>, KdForest<T>>;

template <class T>
struct NnDescentIndex {
    std::vector<T> vectors_flat;               // n x dim, row-major, point order
    std::vector<T> norms;                      // Cosine only
    std::vector<NnDescentEntry<T>> graph;      // n x k, flags clear
    std::vector<std::uint32_t> neighbours;     // n x k rows walked by the graph search
    NnDescentForest<T> forest;
    std::size_t dim = 0;
    std::size_t n = 0;
    std::size_t k = 0;
    bool converged = false;
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;
};

// Phase times (nanoseconds) and counters of one build.
struct NnDescentBuildStats {
    std::uint64_t updates_emitted = 0;
    std::uint64_t updates_accepted = 0;
    std::uint64_t merged_len_sum = 0;
    std::uint64_t merged_lists = 0;
    std::uint64_t merged_len_max = 0;
    std::uint64_t pairs_evaluated = 0;
    std::uint64_t forest_build = 0;
    std::uint64_t graph_seeding = 0;
    std::uint64_t candidates = 0;
    std::uint64_t mark_old = 0;
    std::uint64_t local_join = 0;
    std::uint64_t radix_sort = 0;
    std::uint64_t apply_updates = 0;
};

// The lines of the build report (the first one empty).
std::vector<std::string> nndescent_build_report(const NnDescentBuildStats& stats, std::uint64_t n, std::uint64_t k);
void print_nndescent_build_report(const NnDescentBuildStats& stats, std::uint64_t n, std::uint64_t k);

// Phase times and counters of an RNN-Descent build (nothing builds one).
struct RnnDescentBuildStats {
    std::uint64_t adjacency_sum = 0;
    std::uint64_t node_passes = 0;
    std::uint64_t passes_skipped = 0;
    std::uint32_t adjacency_max = 0;
    std::uint64_t updates_emitted = 0;
    std::uint64_t updates_accepted = 0;
    std::uint64_t forest_build = 0;
    std::uint64_t seed_graph = 0;
    std::uint64_t prune = 0;
    std::uint64_t group_updates = 0;
    std::uint64_t apply_updates = 0;
    std::uint64_t reverse_edges = 0;
};
std::vector<std::string> rnn_descent_build_report(const RnnDescentBuildStats& stats, std::uint64_t n, std::uint64_t r);
void print_rnn_descent_build_report(const RnnDescentBuildStats& stats, std::uint64_t n, std::uint64_t r);

// Bounded insertion of candidate c at distance d into a row of width k:
// nothing when d exceeds the last distance, c is already in the row or no
// place is found (NaN); else c, flagged new, goes before the first entry
// with a larger (distance, index) and the last entry falls out.
template <class T>
bool nndescent_row_insert(NnDescentEntry<T>* row, std::size_t k, std::uint32_t c, T d);

// Symmetric hashed priority of the pair (a, b) at iteration seed s.
std::uint64_t pair_priority(std::uint32_t a, std::uint32_t b, std::uint64_t s);

// Defaults: n_trees = min(64, 5 + round(sqrt(n) / 20)), max_iter =
// max(5, round(log2 n)).
std::size_t nndescent_default_trees(std::size_t n);
std::size_t nndescent_default_iterations(std::size_t n);

// Update records that fit the 200 MiB budget of one chunk (by record size).
template <class T>
std::uint64_t nndescent_update_budget();
// First chunk size for n points and max_candidates mc.
template <class T>
std::size_t nndescent_initial_chunk(std::size_t n, std::size_t mc);
// Next chunk size after a chunk of `points` points emitted `updates`.
template <class T>
std::size_t nndescent_next_chunk(std::size_t n, std::size_t chunk, std::uint64_t updates, std::size_t points);

// Candidate tables of one iteration: per point up to `width` sampled new
// and old neighbours (ascending), and the reverse lists of both.
struct NnDescentCandidates {
    struct Reverse {
        std::vector<std::uint32_t> offsets;
        std::vector<std::uint32_t> ids;
    };
    std::vector<std::uint32_t> new_candidates, new_counts, old_candidates, old_counts;
    Reverse new_reverse, old_reverse;
    std::size_t width = 0;
};

// Samples every row (new and old entries apart, smallest pair priority
// first) and builds the reverse lists.
template <class T>
void nndescent_prepare_candidates(const std::vector<NnDescentEntry<T>>& graph, std::size_t k, std::size_t n,
                                  std::uint64_t s, NnDescentCandidates& candidates);
// Point i's own candidates of one kind and those that chose it, sorted and
// without repeats.
void merged_candidate_list(const NnDescentCandidates& candidates, std::size_t i, bool is_new,
                           std::vector<std::uint32_t>& out);
// Clears the new flag of every entry sampled from either end.
template <class T>
void nndescent_mark_old(std::vector<NnDescentEntry<T>>& graph, std::size_t k, const NnDescentCandidates& candidates);

// The local join of points [lo, hi): proposals and counters. The updates
// come in point order, as a serial join gives them, whatever the number of
// workers; each worker task keeps one list, holding what its points found.
template <class T>
struct NnDescentJoinResult {
    std::vector<NnDescentUpdate<T>> updates;
    std::uint64_t merged_len_sum = 0;
    std::uint64_t merged_lists = 0;
    std::uint64_t merged_len_max = 0;
    std::uint64_t pairs_evaluated = 0;
};
// `force_direct` turns the matrix-product path off (for tests).
template <class T>
NnDescentJoinResult<T> nndescent_local_join(const std::vector<T>& rows, std::size_t dim, core::DistanceMetric metric,
                                            const std::vector<T>& norms,
                                            const std::vector<NnDescentEntry<T>>& graph, std::size_t k,
                                            const NnDescentCandidates& candidates, std::size_t lo, std::size_t hi,
                                            bool force_direct = false);

// Seeds rows from the leaves of one tree: all pairs inside consecutive
// blocks of 256 items of every leaf.
template <class T>
void nndescent_seed_from_leaves(std::vector<NnDescentEntry<T>>& graph, std::size_t k, const std::vector<T>& rows,
                                std::size_t dim, core::DistanceMetric metric, const std::vector<T>& norms,
                                const std::vector<std::vector<std::uint32_t>>& leaves);

// Every point's reverse edges, (row, distance) for each row that lists it,
// rows and entries in order; point j's pairs are edges[offsets[j]] up to
// edges[offsets[j + 1]]. A graph of n x k entries can hold 2^32 edges or
// more, so the offsets are 64-bit.
template <class T>
struct NnDescentReverseEdges {
    std::vector<std::uint64_t> offsets;
    std::vector<std::pair<std::uint32_t, T>> edges;
};
template <class T>
NnDescentReverseEdges<T> nndescent_reverse_edges(const std::vector<NnDescentEntry<T>>& graph, std::size_t n,
                                                 std::size_t k);
// The n + 1 offsets of lists of the given lengths (prefix sums from 0).
std::vector<std::uint64_t> reverse_edge_offsets(const std::vector<std::uint32_t>& counts);

// Options of a build; absent counts take their defaults.
template <class T>
struct NnDescentSettings {
    T delta = T(0.001);
    T diversify_prob = T(0);
    std::optional<std::uint64_t> k;
    std::optional<std::uint64_t> max_iter;
    std::optional<std::uint64_t> max_candidates;
    std::optional<std::uint64_t> n_trees;
};

// Builds the graph. A width, max_candidates or size the layout cannot hold
// is refused with InvalidParameter.
template <class T>
core::Result<NnDescentIndex<T>, core::AnnError> build_nndescent_index(const core::DenseMatrix<T>& data,
                                                                      const std::string& metric_name,
                                                                      const NnDescentSettings<T>& settings,
                                                                      std::uint64_t seed, bool verbose,
                                                                      NnDescentBuildStats* stats_out = nullptr);

// Every point's neighbours by a beam search through the graph; distances
// only with `return_dist` (negative ones become 0).
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_nndescent_index(const NnDescentIndex<T>& index, std::size_t k,
                                                                       std::optional<std::uint64_t> ef_budget,
                                                                       bool return_dist, bool verbose);

// Every point's neighbours read from its graph row: with `include_self` the
// point first at distance 0 (and not again from its row), then up to
// min(K, k - 1) row entries; without it up to min(K, k).
template <class T>
core::KnnResult<T> extract_nndescent_knn(const NnDescentIndex<T>& index, std::optional<std::size_t> k,
                                         bool include_self, bool return_dist);

}  // namespace quorvex::ann
