/*
 * Builds the start layout of an embedding by switching on the initialisation kind and calling the
 * random, PCA or spectral starter. The graph and the data arrive as pointers that may be null, and
 * each branch checks only what it reads, so a caller may pass null for whatever its chosen kind
 * does not use. Only the spectral branch can recover from an error: when its eigen-solver does not
 * converge, it returns a PCA or random start instead.
 */
#include "embed/initialise.h"

#include <algorithm>
#include <optional>

#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "embed/spectral_init.h"
#include "graph/entry_walk.h"

namespace quorvex::embed {

template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> initialise_embedding(const InitMethod<T>& method, std::size_t n_dim,
                                                                   std::uint64_t seed, const Graph* graph,
                                                                   const core::DenseMatrix<T>* data) {
    switch (method.kind) {
        case InitMethod<T>::Kind::Random: {
            QV_CHECK(graph != nullptr || data != nullptr, "a random start needs the number of points");
            // When both are given the graph wins: the point count is the graph's vertex count, and
            // the data's row count is used only when there is no graph.
            const std::size_t n = graph != nullptr ? graph::vertex_count(*graph) : data->nrow();
            return random_init<T>(n, n_dim, seed, method.range);
        }
        case InitMethod<T>::Kind::Pca:
            QV_CHECK(data != nullptr, "a PCA start needs the data");
            return pca_init<T>(*data, n_dim, method.randomised, method.range, seed);
        case InitMethod<T>::Kind::Spectral: {
            QV_CHECK(graph != nullptr, "a spectral start needs the neighbour graph");
            auto layout = spectral_init<T>(*graph, n_dim, seed, method.range.value_or(T(10)), data);
            // A success, or any error other than EigenNotConverged, goes back to the caller
            // unchanged; only non-convergence falls through to the fallbacks.
            if (layout || layout.error().kind != core::EmbeddingError::Kind::EigenNotConverged) return layout;
            // Unconverged eigenvectors are no layout: fall back to PCA (or,
            // where PCA cannot serve, the random start) with the same seed.
            core::log_line("Spectral initialisation did not converge (largest residual " +
                           core::format_scientific(layout.error().x, 2) + "); using PCA initialisation instead.");
            // PCA yields at most min(rows, columns) components, so 100 rows by 2 columns with
            // n_dim 3 skips PCA and takes the random start.
            if (data != nullptr && n_dim <= std::min(data->nrow(), data->ncol()))
                return pca_fallback_init<T>(*data, n_dim, method.randomised, seed);
            // The graph is non-null here because of the check at the top of this branch; the range
            // is left absent rather than taken from method.range.
            return random_init<T>(graph::vertex_count(*graph), n_dim, seed, std::nullopt);
        }
    }
    // Reached only for a kind value outside the three enumerators, since the switch has no
    // default.
    core::fail("unknown initialisation kind");
}

// The template is defined in this file, so only these four (T, Graph) pairs can be linked against.
#define QV_INSTANTIATE(T, G)                                                                          \
    template core::Result<Layout<T>, core::EmbeddingError> initialise_embedding<T, G>(                 \
        const InitMethod<T>&, std::size_t, std::uint64_t, const G*, const core::DenseMatrix<T>*);
QV_INSTANTIATE(float, graph::CooMatrix<float>)
QV_INSTANTIATE(double, graph::CooMatrix<double>)
QV_INSTANTIATE(float, graph::CompactRows<float>)
QV_INSTANTIATE(double, graph::CompactRows<double>)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
