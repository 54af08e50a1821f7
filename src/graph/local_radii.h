// Local radii of the input data for the density-preserving methods (densMAP,
// den-SNE): for every vertex the log of its weighted mean squared neighbour
// distance, z-scored over all vertices; the parameters of the density term,
// the rule that switches it on in the last epochs, and the parallel log-ratio
// that the optimisers use for the embedding side.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "graph/compact_rows.h"
#include "graph/coo_matrix.h"
#include "graph/density_params.h"

namespace quorvex::graph {

// The input side of the density term, owned by the driver and lent to the
// optimisers.
template <class T>
struct LocalRadii {
    std::vector<T> radii;        // z-scored log radius per vertex
    std::vector<T> weight_sums;  // sum of the graph weights per vertex
    T lambda;
    T frac;
    T var_shift;
    T total_weight;  // sum of weight_sums
};

// Squared distance of the graph entry (i, j), looked up in row i of the
// neighbour lists and, failing that, in row j; 0 when neither lists the pair.
template <class T>
T knn_edge_distance_sq(std::size_t i, std::size_t j, const std::vector<std::vector<std::size_t>>& neighbours,
                       const std::vector<std::vector<T>>& distances);

// z-scores the values in place (sample standard deviation). Fewer than two
// values, a NaN variance or a deviation at the level of rounding noise (at
// most 1e-6 max(1, |mean|)) give DensityNoSpread.
core::Result<core::Unit, core::EmbeddingError> standardise_in_place(std::vector<double>& values);

// Radii of the vertices of `graph`, whose entries were built from the
// neighbour rows and their distances (`distances` may hold fewer rows, or
// none, when the distances are missing). Errors: EmptyData for a graph of no
// vertex, DensityNoSpread when the radii cannot be z-scored.
template <class T>
core::Result<LocalRadii<T>, core::EmbeddingError> original_local_radii(
    const DensityParams<T>& params, const CooMatrix<T>& graph, const std::vector<std::vector<std::size_t>>& neighbours,
    const std::vector<std::vector<T>>& distances);
// The same from the rows of `graph`: equal to the triplet form whose entries
// list the rows in order.
template <class T>
core::Result<LocalRadii<T>, core::EmbeddingError> original_local_radii(
    const DensityParams<T>& params, const CompactRows<T>& graph,
    const std::vector<std::vector<std::size_t>>& neighbours, const std::vector<std::vector<T>>& distances);

// Whether the density term acts in the 0-based `epoch` of `n_epochs`: lambda
// above 0 and (epoch + 1) / n_epochs > 1 - frac.
template <class T>
bool density_active(T lambda, T frac, std::size_t epoch, std::size_t n_epochs) {
    if (n_epochs == 0) return false;
    if (!(lambda > T(0))) return false;
    return static_cast<T>(epoch + 1) / static_cast<T>(n_epochs) > T(1) - frac;
}

template <class T>
bool density_active(const LocalRadii<T>& radii, std::size_t epoch, std::size_t n_epochs) {
    return density_active(radii.lambda, radii.frac, epoch, n_epochs);
}

// The two constants of log_radii carry their own types so that a call cannot
// swap them.
template <class T>
struct LogRadiiFloor {  // lower bound of every denominator
    T value = std::numeric_limits<T>::epsilon();
};
template <class T>
struct LogRadiiOffset {  // added to every ratio before the log
    T value = T(1e-8);
};

// In parallel, out[i] = ln(num[i] / max(den[i], floor) + offset) for i below
// the shortest of the three lengths; a NaN denominator counts as the floor.
template <class T>
void log_radii(std::vector<T>& out, const std::vector<T>& numerators, const std::vector<T>& denominators,
               LogRadiiFloor<T> floor = {}, LogRadiiOffset<T> offset = {});

}  // namespace quorvex::graph
