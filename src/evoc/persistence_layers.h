// Cluster layers by persistence: a base layer at the base minimum cluster
// size plus the layers at the minimum sizes where the persistence profile of
// the clusters' barcodes peaks, overlapping little with each other, ordered
// by cluster count (most first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "evoc/condensed_tree.h"

namespace quorvex::evoc {

// One cluster's range of minimum cluster sizes over which it is a leaf.
template <class T>
struct BarcodeEntry {
    double weight = 0.0;
    T birth;
    T death;
};

template <class T>
struct ClusterLayers {
    std::vector<std::vector<std::int64_t>> labels;
    std::vector<std::vector<T>> strengths;
    std::vector<double> scores;
};

// Positions of the local maxima (flat tops reduced to their lower middle),
// ascending; the ends are never peaks.
std::vector<std::size_t> find_peaks(const std::vector<double>& v);

// Entries for cluster ids n .. largest cluster child of `tree`, at id - n.
template <class T>
std::vector<BarcodeEntry<T>> min_cluster_size_barcode(const CondensedTree<T>& tree, std::size_t n,
                                                      std::size_t base_min_cluster_size);

// Distinct births, ascending (a NaN birth is an internal fault), and the
// profile over them.
template <class T>
void persistence_profile(const std::vector<BarcodeEntry<T>>& barcode, std::vector<T>& sizes,
                         std::vector<double>& profile);

// Ids n + i of the entries alive at size s (birth <= s < death), ascending.
template <class T>
std::vector<std::size_t> clusters_alive_at(const std::vector<BarcodeEntry<T>>& barcode, T s, std::size_t n);

// Largest label + 1, 0 without a labelled point.
std::size_t layer_cluster_count(const std::vector<std::int64_t>& labels);

template <class T>
ClusterLayers<T> select_persistence_layers(const std::vector<LinkageRow<T>>& linkage, std::size_t n,
                                           std::size_t base_min_cluster_size, double min_similarity_threshold,
                                           std::size_t max_layers);

}  // namespace quorvex::evoc
