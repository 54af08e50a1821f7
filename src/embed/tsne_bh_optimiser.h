// The Barnes-Hut t-SNE epoch loop (also den-SNE and DREAMS): the quadtree is
// rebuilt over the positions every epoch and approximates the repulsion, per
// point or, with a depth cap, per leaf.
#pragma once

#include <cstdint>
#include <optional>

#include "embed/dreams.h"
#include "embed/init_random_pca.h"
#include "embed/tsne_params.h"
#include "graph/compact_rows.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// Moves the rows of `embedding` (n points of two coordinates, n >= 1) in
// place through params.n_epochs epochs; the joint affinities `p` are taken
// over.
template <class T>
void optimise_tsne_bh(Layout<T>& embedding, const TsneOptimiserParams<T>& params, graph::CompactRows<T> p,
                      const graph::LocalRadii<T>* radii, const DreamsState<T>* dreams,
                      std::optional<std::uint32_t> max_depth, unsigned verbose);

}  // namespace quorvex::embed
