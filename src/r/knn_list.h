// Neighbour graphs between R lists and native KnnResult values.
#pragma once

#include "core/knn_result.h"
#include "r/convert.h"

namespace quorvex::r {

// Reads knn_data$k (integer scalar), $indices (integer vector, 1-based) and
// $dist (double vector) through R's `$`, and cuts them into rows of k.
// Indices become 0-based; an NA or non-positive index becomes an index no
// graph has (check_knn_shape refuses it).
template <class T>
core::KnnResult<T> knn_from_r_list(SEXP knn_data);

// Refuses a neighbour list that does not describe n points of k neighbours
// with indices in 1..n, before any method reads it.
template <class T>
void check_knn_shape(const core::KnnResult<T>& knn, std::size_t n);

// knn_from_r_list followed by check_knn_shape.
template <class T>
core::KnnResult<T> knn_from_r_list_checked(SEXP knn_data, std::size_t n);

// knn_from_r_list_checked that also refuses a list whose neighbour count is
// not k (the routine argument).
template <class T>
core::KnnResult<T> knn_from_r_list_for_k(SEXP knn_data, std::size_t n, std::uint64_t k);

// list(indices = , dist = , k = , n = ) from values made by the caller.
SEXP knn_to_r_list(SEXP indices, SEXP dist, SEXP k, SEXP n);

// Flattens a KnnResult point by point into the R output list (indices stay
// 0-based; k and n as doubles).
template <class T>
SEXP knn_result_to_r_list(const core::KnnResult<T>& knn, std::size_t k);

}  // namespace quorvex::r
