// Minimum spanning tree of points under the mutual-reachability distance
// max(d(a, b), core(a), core(b)), core being the distance to the k-th
// nearest other point: a kd-tree with bounding boxes, core distances by
// parallel k-NN queries, then Boruvka rounds whose component queries run
// in parallel. The result does not depend on the thread count.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::evoc {

template <class T>
struct MstEdge {
    std::size_t u;
    std::size_t v;
    T weight;
};

// n - 1 edges for n >= 2 rows of equal length, in the order Boruvka added
// them; weights are plain (not squared) mutual-reachability distances.
// k = min(min_samples, n - 1); min_samples 0 gives the Euclidean tree.
// Components that no finite distance joins are linked by edges of weight
// +inf in ascending order of their smallest point. A NaN coordinate is an
// internal fault.
template <class T>
std::vector<MstEdge<T>> kd_tree_mst(const std::vector<std::vector<T>>& rows, std::size_t min_samples);

}  // namespace quorvex::evoc
