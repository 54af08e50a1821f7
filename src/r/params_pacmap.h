// Parameter list of the PaCMAP routines.
#pragma once

#include "embed/pacmap_driver.h"
#include "r/params.h"

namespace quorvex::r {

// The neighbour keys, the seven optimiser keys (n_epochs 450, lr 0.01,
// beta1 0.9, beta2 0.999, eps 1e-7, phase1_end 100, phase2_end 200), the
// option names (knn_method "kmknn", init "pca", optimiser "adam_parallel")
// and the pair counts (n_near 10, n_mid_near 5, n_further 20,
// mn_candidate_start 4, mn_candidate_end 50). Adam settings that would
// divide by zero (eps <= 0, beta1 or beta2 outside [0, 1), a non-finite lr)
// and negative integer keys are R errors naming the key.
template <class T>
embed::PacmapParams<T> parse_pacmap_params(SEXP list);

}  // namespace quorvex::r
