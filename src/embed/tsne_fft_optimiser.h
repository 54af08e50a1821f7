// The FFT-interpolated t-SNE epoch loop (also den-SNE and DREAMS): the
// repulsion and its normaliser come from the interpolation grid, rebuilt
// when the layout outgrows it.
#pragma once

#include "core/embedding_error.h"
#include "core/result.h"
#include "embed/dreams.h"
#include "embed/init_random_pca.h"
#include "embed/tsne_params.h"
#include "graph/compact_rows.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// Moves the rows of `embedding` in place (the joint affinities `p` are taken
// over); `three_kernel` selects the three-kernel form. TsneDimUnsupported
// when the first row does not hold exactly two coordinates.
template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_tsne_fft(Layout<T>& embedding,
                                                                 const TsneOptimiserParams<T>& params,
                                                                 graph::CompactRows<T> p,
                                                                 const graph::LocalRadii<T>* radii,
                                                                 const DreamsState<T>* dreams, unsigned verbose,
                                                                 bool three_kernel);

}  // namespace quorvex::embed
