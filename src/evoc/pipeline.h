// The EVoC pipeline: fuzzy graph, multilevel start, node embedding, and
// density-based clustering of the embedding into layers (or one layer near a
// requested cluster count).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/dense_matrix.h"
#include "core/stage_clock.h"

namespace quorvex::evoc {

template <class T>
struct EvocParams {
    std::size_t n_neighbours = 15;
    T noise_level = T(0.5);
    std::size_t n_epochs = 50;
    std::optional<std::size_t> embedding_dim;
    T neighbour_scale = T(1);
    bool symmetrise = true;
    std::size_t min_samples = 5;
    std::size_t base_min_cluster_size = 5;
    std::optional<std::size_t> approx_n_clusters;
    double min_similarity_threshold = 0.2;
    std::size_t max_layers = 10;
};

template <class T>
struct EvocResult {
    std::vector<std::vector<std::int64_t>> cluster_layers;
    std::vector<std::vector<T>> membership_strengths;
    std::vector<double> persistence_scores;
    std::vector<std::vector<std::size_t>> knn_indices;
    std::vector<std::vector<T>> knn_distances;
};

// min(16, max(4, k / 4)) unless given.
std::size_t evoc_embedding_dim(std::size_t n_neighbours, std::optional<std::size_t> given);

// Stage lines at verbose 1 or 2; the last one measures from `start`. The
// neighbour lists are taken over and handed back in the result. `data` is
// read in place (any strides). Failures are internal faults.
template <class T>
EvocResult<T> fit_evoc(const core::DenseMatrix<T>& data, std::vector<std::vector<std::size_t>> knn_indices,
                       std::vector<std::vector<T>> knn_distances, const EvocParams<T>& params, std::uint64_t seed,
                       std::size_t verbose, const core::StageClock& start);

}  // namespace quorvex::evoc
