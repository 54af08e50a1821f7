// The neighbour search every method calls: builds the index named by the
// method string, queries every point for k + 1 neighbours, removes the point
// itself, keeps k and returns Euclidean (not squared) distances for the
// Euclidean metric.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ann/knn_params.h"
#include "core/dense_matrix.h"
#include "core/ann_error.h"
#include "core/embedding_error.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

enum class KnnMethod : std::uint8_t { KmKnn = 0, Hnsw, NnDescent, Annoy, Ivf, BallTree, Exhaustive };

// "kmknn", "hnsw", "nndescent", "annoy", "ivf", "balltree", "exhaustive",
// after lower-casing; no trimming.
std::optional<KnnMethod> parse_knn_method(const std::string& text);

// The method's name as in the list above.
const char* knn_method_name(KnnMethod method);

// Neighbours of every row of `data`: result.dist is always present; row i
// holds at most k entries ascending by distance and (unless the index
// missed it) not i itself. verbose 1 reports query progress, 2 also build
// details; other values print nothing. The fallback warnings for an unknown
// method (kMkNN is used) and an unknown metric (squared Euclidean is used
// and the distances stay squared) print whatever verbose is. A matrix with
// rows but no columns is refused with EmptyData.
template <class T>
core::Result<core::KnnResult<T>, core::EmbeddingError> search_nearest_neighbours(const core::DenseMatrix<T>& data,
                                                                                 std::size_t k, std::string method,
                                                                                 const KnnParams<T>& params,
                                                                                 std::uint64_t seed,
                                                                                 std::size_t verbose);

// Builds the index `which` over the rows of `data` and asks every row for q
// neighbours with distances (the row itself normally among them). Warns
// about an unknown metric for the builds that take a parsed one. Methods not
// built into the package are internal faults.
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> build_and_query_neighbours(const core::DenseMatrix<T>& data,
                                                                           KnnMethod which, std::size_t q,
                                                                           const KnnParams<T>& params,
                                                                           std::uint64_t seed, bool build_flag,
                                                                           bool query_flag);

// Points the ball tree examines per query: bt_budget * n formed in f32 and
// truncated, saturating (NaN and negative products give 0).
template <class T>
std::uint64_t ball_tree_budget(T bt_budget, std::size_t n);

// Removes the first entry equal to i from both lists and cuts them to k.
template <class T>
void drop_self_neighbour(std::size_t i, std::vector<std::size_t>& indices, std::vector<T>& dists, std::size_t k);

}  // namespace quorvex::ann
