// The UMAP pipeline: neighbours, fuzzy simplicial set, weak-edge filter,
// initial layout and optimisation, with a progress line per stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ann/knn_params.h"
#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/format.h"
#include "core/knn_result.h"
#include "core/result.h"
#include "embed/optimiser_params.h"
#include "graph/density_params.h"
#include "graph/graph_params.h"

namespace quorvex::embed {

enum class UmapOptimiser { AdamParallel, Adam, Sgd };

// "adam_parallel", "adam", "sgd" in any letter case; anything else gives no value.
std::optional<UmapOptimiser> parse_umap_optimiser(const std::string& text);
const char* umap_optimiser_display_name(UmapOptimiser o);

template <class T>
struct UmapParams {
    std::string init = "spectral";
    std::optional<T> init_range;
    bool randomised = false;
    std::string optimiser = "adam_parallel";
    std::string knn_method = "kmknn";
    ann::KnnParams<T> knn_params;
    std::size_t k = 15;
    std::size_t n_dim = 2;
    graph::GraphParams<T> graph_params;
    UmapOptimiserParams<T> optimiser_params;
};

// Moved to core; kept visible here for the embedding code that prints it.
using core::format_stage_duration;

// Runs the pipeline on `data` (n x p), or on the precomputed neighbours
// `knn` when given. Returns n_dim columns of n values.
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> fit_umap(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, const UmapParams<T>& params,
    const graph::DensityParams<T>* density, std::uint64_t seed, unsigned verbose);

}  // namespace quorvex::embed
