/*
 * Supplies the plain gradient step to optimise_sequential_edges. That function owns the checks,
 * the edge schedule and the epoch loop, and calls begin_epoch, attraction, pull, push and
 * end_epoch on this step. The step holds only the per-epoch rate table and the rate of the current
 * epoch.
 */
#include "embed/sgd_optimiser.h"

#include "embed/sequential_edges.h"

namespace quorvex::embed {

namespace {

// Plain gradient steps at the epoch's decayed learning rate; the attraction
// is clipped to [-4, 4].
template <class T>
struct SgdStep {
    // There is one rate per epoch, read at epoch - 1 because epochs count from 1.
    std::vector<T> lr_table;
    T lr = T(0);

    void begin_epoch(std::size_t epoch) { lr = lr_table[epoch - 1]; }
    // The caller adds the density term after this clip and clips it on its own, so the sum can
    // exceed 4.
    T attraction(T g) const { return clip4(g); }
    void pull(T* y, std::size_t head, std::size_t tail, T g) {
        const T step = g * lr;
        // Equal and opposite moves: with g = 2 and lr = 0.5, the head moves by +1 and the tail by
        // -1 along that coordinate.
        y[head] = y[head] + step;
        y[tail] = y[tail] - step;
    }
    // Only the head moves; the sampled vertex stays where it is.
    void push(T* y, std::size_t head, T g) { y[head] = g * lr + y[head]; }
    void end_epoch() {}
};

}  // namespace

template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_sgd(std::vector<std::vector<T>>& embedding,
                                                                 const graph::AdjacencyLists<T>& graph,
                                                                 const UmapOptimiserParams<T>& params,
                                                                 std::uint64_t seed, unsigned verbose,
                                                                 const std::common_type_t<graph::LocalRadii<T>>* density) {
    // The table is built once per call from lr and n_epochs.
    SgdStep<T> step{learning_rate_table(params.lr, params.n_epochs)};
    return optimise_sequential_edges(embedding, graph, params, density, seed, verbose, "SGD optimiser", step);
}

// Explicit instantiations for float and double.
template core::Result<core::Unit, core::EmbeddingError> optimise_umap_sgd<float>(std::vector<std::vector<float>>&,
                                                                                 const graph::AdjacencyLists<float>&,
                                                                                 const UmapOptimiserParams<float>&,
                                                                                 std::uint64_t, unsigned,
                                                                                 const graph::LocalRadii<float>*);
template core::Result<core::Unit, core::EmbeddingError> optimise_umap_sgd<double>(
    std::vector<std::vector<double>>&, const graph::AdjacencyLists<double>&, const UmapOptimiserParams<double>&,
    std::uint64_t, unsigned, const graph::LocalRadii<double>*);

}  // namespace quorvex::embed
