// Nearest-centroid assignment by blocked matrix products: for every row the
// index of its nearest centroid, the distance to it and the distance (or a
// lower bound of the distance) to the second nearest centroid.
#pragma once

#include <cstddef>
#include <vector>

#include "cluster/gemm.h"
#include "cluster/kmeans_config.h"

namespace quorvex::cluster {

// Best / second value and best index of one row.
template <class T>
struct RowRecord {
    T best;
    T second;
    Label index;
};

// Per-task scratch of the assignment.
template <class T>
struct AssignScratch {
    ProductMatrix<T> product;
    std::vector<RowRecord<T>> records;
    std::vector<T> prefix_norms;
};

// Scratch of assign_points, one per worker of the pool. A caller that labels
// rows many times (a Lloyd loop) keeps one across its calls, so the product
// buffers are sized once instead of once per block and call.
template <class T>
struct AssignWorkspace {
    std::vector<AssignScratch<T>> per_worker;
};

// Labels `n` rows (row-major, d values each) with their nearest centroid.
//  - data_norms: metric norms of the rows (squared L2 under SquaredEuclidean,
//    L2 under Cosine); centroid_norms likewise for the k centroids.
//  - previous_labels (may be null): last labels, used under SquaredEuclidean
//    from 256 dimensions on to prune by prefix bounds.
//  - outputs (n entries each): labels; upper = distance to the nearest
//    centroid (Euclidean, or cosine distance 1 - cos); lower = distance to the
//    second nearest (or a lower bound of it).
//  - workspace (may be null): scratch kept across calls; its contents never
//    affect the results.
// Results do not depend on the number of threads.
template <class T>
void assign_points(const T* data, std::size_t n, const T* data_norms, std::size_t d, const T* centroids,
                   const T* centroid_norms, std::size_t k, DistanceMetric metric, const Label* previous_labels,
                   Label* labels, T* upper, T* lower, AssignWorkspace<T>* workspace = nullptr);

// Prefix-bound assignment of one block of m rows under SquaredEuclidean:
// fills scratch.records (squared distances) and returns the number of exact
// distances computed against centroids other than each row's previous one.
// prefix_norms: the k squared norms of the centroids' first w components.
template <class T>
std::size_t gemm_assign_block(const T* rows, std::size_t m, const Label* previous_labels, const T* centroids,
                              std::size_t k, const T* prefix_norms, std::size_t d, std::size_t w,
                              AssignScratch<T>& scratch);

}  // namespace quorvex::cluster
