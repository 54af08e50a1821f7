// Multi-threaded Adam optimiser of the UMAP layout (the default). Each epoch
// computes one gradient per vertex from the positions of the previous epoch,
// in parallel, and then moves every vertex by an Adam step; every undirected
// edge is stored once and reached from both endpoints.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/embedding_error.h"
#include "core/result.h"
#include "core/saturate.h"
#include "embed/optimiser_params.h"
#include "graph/adjacency.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// x^b by linear interpolation in a table of 65536 values on [0, 25]; pow
// itself beyond the table and for values that are not finite.
template <class T>
struct PowTable {
    static constexpr std::size_t kSize = 65536;
    std::vector<T> values;
    T b;
    T bound;  // 25
    T scale;  // 65535 / 25
    bool b_is_one;

    explicit PowTable(T b_);
    T operator()(T x) const {
        if (b_is_one) return x;
        if (!std::isfinite(x) || x >= bound) return std::pow(x, b);
        const T s = scale * x;
        const std::size_t i = core::saturate_cast<std::size_t>(s);
        if (i < kSize - 1) return (values[i + 1] - values[i]) * (s - static_cast<T>(i)) + values[i];
        return values[kSize - 1];
    }
};

// Where each vertex draws its negative samples.
enum class NegativeSampling {
    HeadOnly,      // at the lower endpoint of every undirected edge
    BothEndpoints  // at both endpoints, each with the edge's count
};

// Updates `embedding` (n rows of n_dim values) in place; the result does not
// depend on the number of threads. Errors: EmptyData (no rows), UmapNoEdges
// (no edge j < k in the lists); the rows are then unchanged.
template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam_parallel(
    std::vector<std::vector<T>>& embedding, const graph::AdjacencyLists<T>& graph,
    const UmapOptimiserParams<T>& params, const std::common_type_t<graph::LocalRadii<T>>* density, std::uint64_t seed, unsigned verbose,
    NegativeSampling negatives = NegativeSampling::HeadOnly);

// The same run that takes the lists over: without a density term they are
// released as soon as the edge records are built (same result).
template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam_parallel(
    std::vector<std::vector<T>>& embedding, graph::AdjacencyLists<T>&& graph, const UmapOptimiserParams<T>& params,
    const std::common_type_t<graph::LocalRadii<T>>* density, std::uint64_t seed, unsigned verbose,
    NegativeSampling negatives = NegativeSampling::HeadOnly);

}  // namespace quorvex::embed
