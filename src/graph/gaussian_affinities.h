// Gaussian affinities of t-SNE: per point, the precision of a Gaussian kernel
// over its neighbours' squared distances is bisected until the entropy of the
// row matches log2(perplexity); the conditional affinities p(j|i) are then
// symmetrised into the joint affinities (p(j|i) + p(i|j)) / (2n).
#pragma once

#include <cstddef>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "graph/coo_matrix.h"

namespace quorvex::graph {

// Row buffers of one worker, reused from row to row.
template <class T>
struct AffinityScratch {
    std::vector<T> sq_dist;            // kept squared distances
    std::vector<std::size_t> position; // their positions in the row
    std::vector<T> p;                  // kernel values
};

// One row: writes up to distances.size() (column, value) pairs into
// out_cols / out_values and returns how many it wrote. Distances below the
// float epsilon are left out (duplicates of the point); the point itself is
// never written although its own entry counts in the normaliser.
template <class T>
std::size_t gaussian_affinity_row(std::size_t i, const std::vector<T>& distances,
                                  const std::vector<std::size_t>& indices, double target, double tolerance,
                                  std::size_t max_iter, AffinityScratch<T>& scratch, std::size_t* out_cols,
                                  T* out_values);

// Conditional affinities p(j|i) as an n x n triplet matrix, grouped by row in
// ascending order, each row in its neighbour order. PerplexityTooLarge when
// the perplexity is not below the shortest neighbour row.
template <class T>
core::Result<CooMatrix<T>, core::EmbeddingError> gaussian_affinities(
    const std::vector<std::vector<std::size_t>>& indices, const std::vector<std::vector<T>>& distances, T perplexity,
    T tolerance, std::size_t max_iter);

// Joint affinities (p(j|i) + p(i|j)) / (2n), symmetric, positive entries only.
template <class T>
CooMatrix<T> symmetrise_affinities(CooMatrix<T>&& p);

}  // namespace quorvex::graph
