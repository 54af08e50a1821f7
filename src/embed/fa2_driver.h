// The ForceAtlas2 pipeline of a data set: neighbours, UMAP's fuzzy union
// graph, starting layout and the layout loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ann/knn_params.h"
#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/knn_result.h"
#include "core/result.h"
#include "embed/fa2_params.h"
#include "graph/graph_params.h"

namespace quorvex::embed {

// Everything fit_forceatlas2 reads from its parameter list.
template <class T>
struct Fa2DriverParams {
    ann::KnnParams<T> knn_params;
    graph::GraphParams<T> graph_params;
    Fa2Params<T> fa2;
    bool randomised = false;            // randomised PCA for a "pca" start
    std::string knn_method = "kmknn";   // printed as given, parsed by the search
    std::string init = "spectral";
};

// Lays out `data` (n x p) from its k nearest neighbours, or from the
// precomputed neighbours `knn` when given (k is then unused). Returns the x
// and y columns of n values.
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> fit_forceatlas2(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, std::size_t k,
    const Fa2DriverParams<T>& params, std::uint64_t seed, unsigned verbose);

}  // namespace quorvex::embed
