/*
 * Builds a directed fuzzy neighbour graph in two parallel passes. The first counts each point's
 * non-self neighbours; the second writes every row into its own slice of the triplet lists at the
 * prefix-sum offsets, so triplets come out grouped by row in ascending order. A second function
 * combines a graph with its transpose through a weighted mix of the stored weight and the fuzzy
 * union.
 */
#include "graph/fuzzy_graph.h"

#include <algorithm>
#include <cmath>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/row_merge.h"

namespace quorvex::graph {

template <class T>
CooMatrix<T> build_fuzzy_graph(const std::vector<std::vector<std::size_t>>& indices,
                               const std::vector<std::vector<T>>& distances, const std::vector<T>& sigmas,
                               const std::vector<T>& rhos) {
    const std::size_t n = indices.size();
    // Inputs may be longer than the index list; only the first n rows are read, each up to the
    // shorter of its index and distance lists.
    QV_CHECK(distances.size() >= n && sigmas.size() >= n && rhos.size() >= n,
             "fuzzy graph inputs of unequal length");
    auto row_len = [&](std::size_t i) { return std::min(indices[i].size(), distances[i].size()); };

    std::vector<std::size_t> counts(n, 0);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            std::size_t c = 0;
            const std::size_t len = row_len(i);
            for (std::size_t j = 0; j < len; ++j) c += indices[i][j] != i;
            counts[i] = c;
        },
        256);
    const std::vector<std::size_t> offsets = prefix_offsets(counts);

    CooMatrix<T> g;
    g.n = n;
    g.rows.assign(offsets[n], 0);
    g.cols.assign(offsets[n], 0);
    g.values.assign(offsets[n], T(0));
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            const T sigma = sigmas[i];
            const T rho = rhos[i];
            const bool scaled = sigma > T(0);
            const T inv = scaled ? T(1) / sigma : T(0);
            std::size_t at = offsets[i];
            const std::size_t len = row_len(i);
            for (std::size_t j = 0; j < len; ++j) {
                const std::size_t nb = indices[i][j];
                if (nb == i) continue;
                QV_CHECK(nb < n, "neighbour index out of range");
                // Distances within rho count as zero. For example, d = 1.5, rho = 1, sigma = 0.5
                // give exp(-1), about 0.37. When sigma is not positive, the weight is 1 within rho
                // and 0 beyond, and zero weights are still stored.
                const T shifted = std::fmax(distances[i][j] - rho, T(0));
                T w;
                if (scaled)
                    w = std::exp(-shifted * inv);
                else
                    w = shifted > T(0) ? T(0) : T(1);
                g.rows[at] = i;
                g.cols[at] = nb;
                g.values[at] = w;
                ++at;
            }
        },
        256);
    return g;
}

template <class T>
CooMatrix<T> symmetrise_fuzzy_graph(CooMatrix<T>&& graph, T mix_weight) {
    // w = a(1 - mix) + mix(a + b - ab): mix 1 gives the fuzzy union, and mix 0 keeps a. For
    // example, a = 0.5, b = 0.4 and mix 1 give 0.7. The callback reports whether w is positive.
    const T c = T(1) - mix_weight;
    return symmetrise_with_transpose(std::move(graph), [mix_weight, c](std::size_t, T a, T b, T& w) {
        T s = a + b;
        s = s - b * a;
        s = s * mix_weight;
        w = a * c + s;
        return w > T(0);
    });
}

template CooMatrix<float> build_fuzzy_graph<float>(const std::vector<std::vector<std::size_t>>&,
                                                   const std::vector<std::vector<float>>&, const std::vector<float>&,
                                                   const std::vector<float>&);
template CooMatrix<double> build_fuzzy_graph<double>(const std::vector<std::vector<std::size_t>>&,
                                                     const std::vector<std::vector<double>>&,
                                                     const std::vector<double>&, const std::vector<double>&);
template CooMatrix<float> symmetrise_fuzzy_graph<float>(CooMatrix<float>&&, float);
template CooMatrix<double> symmetrise_fuzzy_graph<double>(CooMatrix<double>&&, double);

}  // namespace quorvex::graph
