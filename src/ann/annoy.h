// The Annoy forest: random-projection trees over the same rows, searched
// best-first across all trees within a budget of examined leaf entries.
//
// Every tree splits its rows by a hyperplane drawn from two of them (the
// perpendicular bisector for squared Euclidean distance, a short two-means
// on the unit sphere for cosine) until a node holds at most 64 rows. The
// forest is stored flat: four-word nodes tree after tree (each tree in
// pre-order), one block of split planes and one list of leaf entries. Rows
// are stored in the order of the first tree's leaves; `input_ids` maps a
// stored position back to the caller's row.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ann/branch_queue.h"
#include "ann/point_answer.h"
#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

// Rows a node may hold without being split.
inline constexpr std::size_t kAnnoyLeafSize = 64;

enum : std::uint32_t { kAnnoyLeaf = 1, kAnnoySplit = 2 };

// Leaf: (1, first entry in leaf_items, entry count, 0).
// Split: (2, left child, right child, plane index); child positions are
// absolute positions in `nodes`. The left child holds the rows whose
// projection on the normal is greater than the offset.
struct AnnoyNode {
    std::uint32_t kind = kAnnoyLeaf;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
};

template <class T>
struct AnnoyIndex {
    std::vector<T> data;                    // n x dim, row-major, stored order
    std::vector<T> norms;                   // L2 norm of every stored row (Cosine only)
    std::vector<AnnoyNode> nodes;           // all trees, each in pre-order
    std::vector<std::uint32_t> roots;       // first node of every tree
    std::vector<T> split_planes;            // dim + 1 values per split: normal, then offset
    std::vector<std::uint64_t> leaf_items;  // stored positions, leaf after leaf
    std::vector<std::uint64_t> input_ids;   // caller's row of every stored position
    std::size_t dim = 0;
    std::size_t n = 0;
    std::size_t n_trees = 0;
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;

    const T* row(std::size_t p) const { return data.data() + p * dim; }
};

// A split of `count` rows with `left` on the left side is kept when both
// sides hold rows and the left share (in double) lies in [0.05, 0.95].
bool annoy_share_accepted(std::size_t left, std::size_t count);

// Refuses, with InvalidParameter, a forest whose leaf entries (n x n_trees)
// or worst-case node count (n_trees x (2n - 1)) do not fit 32-bit fields.
core::Result<core::Unit, core::AnnError> check_forest_layout(std::size_t n, std::uint64_t n_trees);

// Builds a forest of n_trees trees (0 allowed) over the rows of `data`.
// Manhattan is refused with DistanceNotSupported; a forest too large for
// the 32-bit layout with InvalidParameter, before any tree is drawn.
template <class T>
core::Result<AnnoyIndex<T>, core::AnnError> build_annoy_index(const core::DenseMatrix<T>& data,
                                                              std::uint64_t n_trees, core::DistanceMetric metric,
                                                              std::uint64_t seed);

// As build_annoy_index over n rows of dim values given row-major.
template <class T>
core::Result<AnnoyIndex<T>, core::AnnError> build_annoy_index_from_flat(const std::vector<T>& values,
                                                                        std::size_t n, std::size_t dim,
                                                                        std::uint64_t n_trees,
                                                                        core::DistanceMetric metric,
                                                                        std::uint64_t seed);

// As build_annoy_index with the metric given by name; an unknown name prints
// the metric warning and uses squared Euclidean distance.
template <class T>
core::Result<AnnoyIndex<T>, core::AnnError> new_annoy_index(const core::DenseMatrix<T>& data,
                                                            const std::string& metric_name, std::uint64_t n_trees,
                                                            std::uint64_t seed);

// The state of one search, reused by the task that owns it. After a search
// `candidates` holds the answer: (distance, input row) ascending.
template <class T>
struct AnnoySearchScratch {
    std::vector<std::pair<T, std::size_t>> candidates;
    BranchQueue queue;
    std::vector<std::uint64_t> visited;  // one bit per stored row, all clear between searches
};

// The budget of a search: search_budget when given, else k x n_trees x 20
// (saturating).
std::uint64_t annoy_budget(std::size_t k, std::size_t n_trees, std::optional<std::uint64_t> search_budget);

// Searches the forest for the (at most) k nearest stored rows of `query`
// (query_len values). The search stops once the examined leaf entries reach
// the budget (a leaf is examined whole) or the queue is empty; with
// `fill_k` it goes on past the budget while it holds fewer than k rows.
// A query of another length than the index's is refused with
// DimensionMismatch before the scratch is touched.
template <class T>
core::Result<core::Unit, core::AnnError> annoy_search(const AnnoyIndex<T>& index, const T* query,
                                                      std::size_t query_len, std::size_t k,
                                                      std::optional<std::uint64_t> search_budget,
                                                      AnnoySearchScratch<T>& scratch, bool fill_k = false);

// The answer for the row stored at position `slot` (itself included when
// found); counts the point in `counter` with `verbose`. Never stops short
// of min(k, n) neighbours.
template <class T>
core::Result<PointAnswer<T>, core::AnnError> annoy_query_point(const AnnoyIndex<T>& index,
                                                               std::atomic<std::uint64_t>& counter, bool verbose,
                                                               std::size_t k,
                                                               std::optional<std::uint64_t> search_budget,
                                                               AnnoySearchScratch<T>& scratch, std::size_t slot);

// Every stored row's neighbours, in input row order; negative distances
// become 0. Distances only with `return_dist`.
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_annoy_index(const AnnoyIndex<T>& index, std::size_t k,
                                                                   std::optional<std::uint64_t> search_budget,
                                                                   bool return_dist, bool verbose);

// The leaves of tree t (right subtrees walked first), each as the input
// rows of its entries.
template <class T>
std::vector<std::vector<std::uint32_t>> annoy_leaves(const AnnoyIndex<T>& index, std::size_t t);

}  // namespace quorvex::ann
