// The neighbour stage every embedding driver starts with: search the k
// nearest neighbours of the data with the named index, or take the
// precomputed ones, printing the usual stage lines at verbose 1 and 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ann/knn_params.h"
#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

// The usual start of the line that ends a search: "kNN search done in: <time>.".
inline constexpr const char* kSearchDoneLine = "kNN search done in: ";

// With `knn` given: "Using precomputed kNN graph..." and the list itself.
// Otherwise `search_line`, the search, then `done_line` with the search time
// and ".".
template <class T>
core::Result<core::KnnResult<T>, core::EmbeddingError> neighbours_or_search(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, std::size_t k, const std::string& method,
    const KnnParams<T>& params, std::uint64_t seed, std::size_t verbose, const std::string& search_line,
    const std::string& done_line = kSearchDoneLine);

}  // namespace quorvex::ann
