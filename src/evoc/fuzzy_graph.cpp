/*
 * Builds EVoC's fuzzy neighbour graph. A bandwidth and offset are fitted for each distance row in
 * parallel chunks of 256 rows. Those fits turn into directed memberships, and on request the
 * memberships are merged with their transpose by fuzzy union. One scaled neighbour count sets the
 * bisection target shared by every row.
 */
#include "evoc/fuzzy_graph.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/fuzzy_graph.h"
#include "graph/row_merge.h"
#include "graph/smooth_knn.h"

namespace quorvex::evoc {

template <class T>
std::size_t evoc_scaled_count(std::size_t k, T neighbour_scale, std::size_t fallback) {
    const T p = neighbour_scale * static_cast<T>(k);
    // The lower bound -1 lets products in (-1, 0) truncate to 0, and a NaN product fails both
    // tests and falls back. For example, scale 1.5 with k 10 gives p 15 and so count 15.
    if (p > T(-1) && static_cast<double>(p) < 18446744073709551616.0) return static_cast<std::size_t>(p);
    return fallback;
}

template <class T>
CooGraph<T> evoc_fuzzy_simplicial_set(const std::vector<std::vector<std::size_t>>& knn_indices,
                                      const std::vector<std::vector<T>>& knn_distances, std::size_t n_neighbours,
                                      T neighbour_scale, bool symmetrise) {
    QV_CHECK(!knn_distances.empty(), "fuzzy graph: no distance rows");
    const std::size_t count = evoc_scaled_count(n_neighbours, neighbour_scale, knn_distances[0].size());
    // The target is log2 of the count, for example about 3.91 for 15. The tolerance is a millionth
    // of the target but never below 1e-5, so it is 1e-5 here.
    const double target = std::log2(static_cast<double>(count));
    const double tolerance = std::max(target * 1e-6, 1e-5);

    const std::size_t rows = knn_distances.size();
    std::vector<T> sigmas(rows), rhos(rows);
    core::parallel_chunks(rows, 256, [&](std::size_t, std::size_t lo, std::size_t hi) {
        // Each chunk owns its scratch buffer, so worker threads never share it.
        std::vector<T> scratch;
        for (std::size_t i = lo; i < hi; ++i) {
            QV_CHECK(!knn_distances[i].empty(), "fuzzy graph: empty distance row " + std::to_string(i));
            // Each row writes only its own sigma and rho slots, which is why the chunks need no
            // locking.
            graph::smooth_knn_row(knn_distances[i], scratch, T(1), target, tolerance, 64, sigmas[i], rhos[i]);
        }
    });

    CooGraph<T> directed = graph::build_fuzzy_graph(knn_indices, knn_distances, sigmas, rhos);
    if (!symmetrise) return directed;
    return graph::symmetrise_with_transpose(std::move(directed), [](std::size_t, T a, T b, T& w) {
        // A membership of 1 or more on either side gives exactly 1; otherwise the union is a + b -
        // ab, so 0.5 and 0.4 give 0.7. Returning false for non-positive weights drops the pair.
        w = (a >= T(1) || b >= T(1)) ? T(1) : (a + b) - a * b;
        return w > T(0);
    });
}

#define QV_INSTANTIATE(T)                                                                                       \
    template std::size_t evoc_scaled_count<T>(std::size_t, T, std::size_t);                                     \
    template CooGraph<T> evoc_fuzzy_simplicial_set<T>(const std::vector<std::vector<std::size_t>>&,             \
                                                      const std::vector<std::vector<T>>&, std::size_t, T, bool);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::evoc
