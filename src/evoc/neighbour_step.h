// EVoC's neighbour search: the dispatcher's index builds and queries for
// k + 1 neighbours, each point's own entry removed, and Euclidean distances
// turned from squared into plain ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ann/dispatch.h"
#include "ann/knn_params.h"
#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/result.h"

namespace quorvex::evoc {

// The error of a failed neighbour index.
struct EvocError {
    core::AnnError ann;
    std::string display() const;  // "Error from the pindrel library: " + the index's text
};

inline std::optional<ann::KnnMethod> parse_evoc_knn_method(const std::string& text) {
    return ann::parse_knn_method(text);
}

// "euclidean" or "l2" after lower-casing.
bool is_euclidean_metric(const std::string& metric);

// For a Euclidean metric every d becomes sqrt(d) when d > 0, else 0.
template <class T>
void evoc_fix_knn_distances(std::vector<std::vector<T>>& rows, const std::string& metric);

template <class T>
struct NeighbourLists {
    std::vector<std::vector<std::size_t>> indices;
    std::vector<std::vector<T>> distances;
};

// k neighbours per row (fewer when k + 1 exceeds n). Unknown method names
// warn whatever verbose is and use kMkNN. verbose 2 reports builds, 1 or 2
// queries.
template <class T>
core::Result<NeighbourLists<T>, EvocError> evoc_nearest_neighbours(const core::DenseMatrix<T>& data, std::size_t k,
                                                                   const std::string& knn_method,
                                                                   const ann::KnnParams<T>& params,
                                                                   std::uint64_t seed, std::size_t verbose);

}  // namespace quorvex::evoc
