// The PaCMAP pipeline: neighbours, pair lists, start layout and the Adam
// optimisers, with a progress line per stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ann/knn_params.h"
#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/pacmap_optimiser.h"
#include "graph/coo_matrix.h"

namespace quorvex::embed {

enum class PacmapOptimiser { Adam, AdamParallel };

// "adam" or "adam_parallel" in any letter case; anything else gives no value.
std::optional<PacmapOptimiser> parse_pacmap_optimiser(const std::string& name);

template <class T>
struct PacmapParams {
    ann::KnnParams<T> knn_params;
    PacmapOptimiserParams<T> optimiser_params;
    std::string knn_method = "kmknn";   // printed as given, parsed by the search
    std::string init = "pca";
    std::string optimiser = "adam_parallel";
    std::size_t n_near = 10;
    std::size_t n_mid_near = 5;
    std::size_t n_further = 20;
    std::size_t mn_candidate_start = 4;
    std::size_t mn_candidate_end = 50;
};

// One triplet (i, j, 1) per entry j of row i, in row order; directed.
template <class T>
graph::CooMatrix<T> knn_unit_graph(const std::vector<std::vector<std::size_t>>& rows);

// Embeds the rows of `data` in n_dim dimensions, from the neighbour rows
// `knn_rows` (0-based, nearest first) when given, else from a search with
// k = mn_candidate_end. Returns n x n_dim.
template <class T>
core::Result<core::DenseMatrix<T>, core::EmbeddingError> fit_pacmap(
    const core::DenseMatrix<T>& data, std::optional<std::vector<std::vector<std::size_t>>> knn_rows,
    std::size_t n_dim, const PacmapParams<T>& params, std::uint64_t seed, unsigned verbose);

}  // namespace quorvex::embed
