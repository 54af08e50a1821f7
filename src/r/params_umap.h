// Parameter lists of UMAP and densMAP: the fuzzy-graph and density settings
// and the complete UMAP record.
#pragma once

#include <cstddef>

#include "ann/knn_params.h"
#include "embed/umap_driver.h"
#include "graph/density_params.h"
#include "graph/graph_params.h"
#include "r/params.h"

namespace quorvex::r {

// mix_weight, local_connectivity, bandwidth (defaults 1, 1, 1e-5).
template <class T>
graph::GraphParams<T> parse_graph_params(SEXP list);

// lambda, frac, var_shift (defaults 2, 0.3, 0.1).
template <class T>
graph::DensityParams<T> parse_density_params(SEXP list);

// The neighbour settings in the form the neighbour search takes.
template <class T>
ann::KnnParams<T> to_ann_knn_params(const KnnParams<T>& p);

// The whole UMAP record from the list and the routine arguments; fits the
// curve parameters a and b from min_dist and spread (in T).
template <class T>
embed::UmapParams<T> parse_umap_params(SEXP list, std::size_t n_dim, std::size_t k, double min_dist, double spread);

}  // namespace quorvex::r
