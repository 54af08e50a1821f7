/*
 * Runs the Barnes-Hut t-SNE optimisation of a two-dimensional layout. A TsneLoop owns the
 * positions, the affinities and the per-epoch steps, and this function supplies only the
 * repulsion. Each epoch calls begin_epoch, then rebuilds the quadtree over the current positions,
 * then computes repulsion either per point by tree traversal or, with a depth cap, through
 * per-leaf forces. It then sums the normalisation z and finally calls density_pass, update and
 * finish_epoch in that order.
 */
#include "embed/tsne_bh_optimiser.h"

#include <array>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "embed/bh_tree.h"
#include "embed/tsne_loop.h"

namespace quorvex::embed {

template <class T>
void optimise_tsne_bh(Layout<T>& embedding, const TsneOptimiserParams<T>& params, graph::CompactRows<T> p,
                      const graph::LocalRadii<T>* radii, const DreamsState<T>* dreams,
                      std::optional<std::uint32_t> max_depth, unsigned verbose) {
    TsneLoop<T> loop(embedding, params, std::move(p), radii, dreams, verbose, TsneExaggeration::PerEdge);
    const std::size_t n = loop.n();
    // The tree object is reused across epochs and rebuilt over the new positions each time.
    BhTree<T> tree = bh_tree_new<T>(max_depth);
    std::vector<BhForce<T>> repulsion(n);
    std::vector<BhForce<T>> leaf_forces;
    const T theta2 = params.theta * params.theta;
    constexpr std::size_t kChunk = 256;

    for (std::size_t e = 0; e < params.n_epochs; ++e) {
        loop.begin_epoch(e);
        const std::vector<T>& pos = loop.positions();
        build_bh_tree(tree, pos);
        if (!max_depth) {
            // Work is split into chunks of 256 points; each chunk keeps one traversal stack for
            // all its points. An empty tree gives a zero force.
            core::parallel_chunks(n, kChunk, [&](std::size_t, std::size_t lo, std::size_t hi) {
                std::vector<std::uint32_t> stack;
                stack.reserve(128);
                for (std::size_t i = lo; i < hi; ++i)
                    repulsion[i] = tree.nodes.empty()
                                       ? BhForce<T>{}
                                       : bh_tree_force(tree, pos[2 * i], pos[2 * i + 1], theta2, kBhSkipNone, stack);
            });
        } else {
            // The leaf forces are sized to the node count of this epoch's tree before they are
            // filled.
            leaf_forces.resize(tree.nodes.size());
            bh_leaf_forces(tree, theta2, leaf_forces);
            core::parallel_for(
                0, n, [&](std::size_t i) { repulsion[i] = bh_point_force_from_leaf(tree, pos, leaf_forces, i); },
                1024);
        }
        double z = 0.0;
        // z is summed sequentially in double in point order, so its bits do not depend on how the
        // forces were split across threads.
        for (std::size_t i = 0; i < n; ++i) z += static_cast<double>(repulsion[i].sum_q);
        // A z of 1e-12 or less sets the repulsion to zero rather than dividing by almost nothing.
        const T inv_z = z > 1e-12 ? static_cast<T>(1.0 / z) : T(0);
        loop.density_pass(e);
        loop.update([&](std::size_t i) {
            return std::array<T, 2>{repulsion[i].fx * inv_z, repulsion[i].fy * inv_z};
        });
        loop.finish_epoch(e, z);
    }
}

template void optimise_tsne_bh<float>(Layout<float>&, const TsneOptimiserParams<float>&,
                                      graph::CompactRows<float>, const graph::LocalRadii<float>*,
                                      const DreamsState<float>*, std::optional<std::uint32_t>, unsigned);
template void optimise_tsne_bh<double>(Layout<double>&, const TsneOptimiserParams<double>&,
                                       graph::CompactRows<double>, const graph::LocalRadii<double>*,
                                       const DreamsState<double>*, std::optional<std::uint32_t>, unsigned);

}  // namespace quorvex::embed
