// Parameter list of the ForceAtlas2 routines.
#pragma once

#include "embed/fa2_driver.h"
#include "embed/fa2_params.h"
#include "r/params.h"

namespace quorvex::r {

// The nine layout keys (n_epochs 500, scaling_ratio 2, gravity 1,
// strong_gravity, lin_log, dissuade_hubs FALSE, edge_weight_influence 1,
// jitter_tolerance 1, theta 1.2). A negative n_epochs is an R error.
template <class T>
embed::Fa2Params<T> parse_fa2_params(SEXP list);

// The layout keys plus the neighbour, graph and option keys that
// fit_forceatlas2 reads (randomised, knn_method "kmknn", init "spectral").
template <class T>
embed::Fa2DriverParams<T> parse_fa2_driver_params(SEXP list);

}  // namespace quorvex::r
