// The kd-forest: trees that split the points on one coordinate at a time,
// searched best-first under Manhattan distance. NN-Descent builds it for
// Manhattan data, to seed its graph and the first candidates of its queries.
//
// A node splits at the upper median of a sample of its points in one of the
// three coordinates of largest sampled spread (chosen in random order);
// points below the split value go left, all others (NaN included) right.
// Rows are stored in the order of the first tree's leaves; `ids` maps a
// stored position back to the point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/ann_error.h"
#include "core/result.h"

namespace quorvex::ann {

inline constexpr std::size_t kKdLeafSize = 64;
inline constexpr std::size_t kKdSampleSize = 128;

template <class T>
struct KdNode {
    bool leaf = true;
    std::uint32_t left_or_start = 0;   // split: left child; leaf: first entry in leaf_items
    std::uint32_t right_or_count = 0;  // split: right child; leaf: entry count
    std::uint32_t split_dim = 0;       // 0 in a leaf
    T split_value = T(0);              // 0 in a leaf
};

template <class T>
struct KdForest {
    std::vector<T> data;                    // n x dim, row-major, stored order
    std::vector<KdNode<T>> nodes;           // all trees, each in pre-order
    std::vector<std::uint32_t> roots;       // first node of every tree
    std::vector<std::uint64_t> leaf_items;  // stored positions, leaf after leaf
    std::vector<std::uint64_t> ids;         // point of every position (empty: identity)
    std::size_t dim = 0;
    std::size_t n = 0;
    std::size_t n_trees = 0;

    const T* row(std::size_t p) const { return data.data() + p * dim; }
};

// Builds n_trees trees over n rows of dim values given row-major. A forest
// too large for the 32-bit layout is refused with InvalidParameter before
// any tree is drawn. The forest does not depend on the thread count.
template <class T>
core::Result<KdForest<T>, core::AnnError> build_kd_forest(const std::vector<T>& values, std::size_t n,
                                                          std::size_t dim, std::uint64_t n_trees,
                                                          std::uint64_t seed);

// The (at most) k nearest points of `query` under Manhattan distance as
// (distance, point) pairs, ascending by distance and then by stored
// position. The search stops after the leaf that brings the examined
// entries to `budget` (default 20 x k x n_trees), when the queue is empty,
// or when no branch left can improve a full answer. A query of another
// length is refused with DimensionMismatch.
template <class T>
core::Result<std::vector<std::pair<T, std::size_t>>, core::AnnError> kd_forest_search(
    const KdForest<T>& forest, const T* query, std::size_t query_len, std::size_t k,
    std::optional<std::uint64_t> budget);

// Replaces every stored position of `results` by its point.
template <class T>
void kd_forest_ids(std::vector<std::pair<T, std::size_t>>& results, const KdForest<T>& forest);

}  // namespace quorvex::ann
