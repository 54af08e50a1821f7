// Gaussian affinities of t-SNE: per point, the precision of a Gaussian kernel
// over its neighbours' squared distances is bisected until the entropy of the
// row matches log2(perplexity); the conditional affinities p(j|i) are then
// symmetrised into the joint affinities (p(j|i) + p(i|j)) / (2n).
#pragma once

#include <cstddef>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "graph/compact_rows.h"
#include "graph/row_merge.h"

namespace quorvex::graph {

// Row buffers of one worker, reused from row to row.
template <class T>
struct AffinityScratch {
    std::vector<T> sq_dist;            // kept squared distances
    std::vector<std::size_t> position; // their positions in the row
    std::vector<T> p;                  // kernel values
};

// One row: writes up to distances.size() (column, value) pairs into `out`,
// in neighbour order, and returns how many it wrote. Distances below the
// float epsilon are left out (duplicates of the point); the point itself is
// never written although its own entry counts in the normaliser. A written
// column must be below n (internal fault otherwise).
template <class T>
std::size_t gaussian_affinity_row(std::size_t i, std::size_t n, const std::vector<T>& distances,
                                  const std::vector<std::size_t>& indices, double target, double tolerance,
                                  std::size_t max_iter, AffinityScratch<T>& scratch, ColValue<T>* out);

// Conditional affinities p(j|i) of the n points, row-compressed: row i
// holds its pairs sorted by column (equal columns in neighbour order). Every
// row is written straight into its place, so the rows take no more than one
// slot per neighbour beside the neighbour lists. PerplexityTooLarge when the
// perplexity is not below the shortest neighbour row; a neighbour index of
// n or more is an internal fault.
template <class T>
core::Result<CsrPairs<T>, core::EmbeddingError> gaussian_affinities(
    const std::vector<std::vector<std::size_t>>& indices, const std::vector<std::vector<T>>& distances, T perplexity,
    T tolerance, std::size_t max_iter);

// Joint affinities (p(j|i) + p(i|j)) / (2n), symmetric, positive entries
// only, columns ascending in every row. `p` is taken over.
template <class T>
CompactRows<T> symmetrise_affinities(CsrPairs<T>&& p);

}  // namespace quorvex::graph
