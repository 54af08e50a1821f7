// Entry points of the registered routines (one wrapper per routine).
#pragma once

#include <cpp11/R.hpp>
#include <R_ext/Rdynload.h>

extern "C" {
// Each routine takes its R arguments as unconverted SEXP values, in the order R passes them, and
// returns one SEXP. The number of SEXP parameters is the arity R must be given when the routine is
// registered for .Call.
SEXP wrap__rs_umap(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_umap_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_forceatlas2(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// The ForceAtlas2 kNN variant takes one more argument than the plain routine: the precomputed
// neighbour list, placed after the data matrix.
SEXP wrap__rs_forceatlas2_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// The graph variant takes from, to and weight vectors, a vertex count, an optional initial layout
// and the usual params, seed, precision and verbosity arguments.
SEXP wrap__rs_forceatlas2_from_graph(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_tsne(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_tsne_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_densmap(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_densmap_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_densne(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_densne_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_dreams(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_dreams_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_phate(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_phate_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_pacmap(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_pacmap_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_diffusion_maps(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_diffusion_maps_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Both EVoC routines take seven arguments. The kNN variant drops return_knn and adds knn_data in
// its place.
SEXP wrap__rs_evoc(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_evoc_from_knn(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// Both k-means routines take data, k, a parameter list, a seed and a verbose flag.
SEXP wrap__rs_k_means(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_k_means_mini_batch(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_approx_nearest_neighbours(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_data_swiss_roll(SEXP, SEXP, SEXP);
SEXP wrap__rs_data_biased_swiss_roll(SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_data_clusters(SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_data_trajectory(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP wrap__rs_data_hierarchical(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// The metric routines take integer label vectors, plus one or two numeric matrices.
SEXP wrap__rs_check_cluster_separation(SEXP, SEXP);
SEXP wrap__rs_ari(SEXP, SEXP);
SEXP wrap__rs_silhouette_score(SEXP, SEXP);
SEXP wrap__rs_inertia(SEXP, SEXP, SEXP);
SEXP wrap__get_quorvex_metadata();
SEXP wrap__make_quorvex_wrappers(SEXP, SEXP);
}
