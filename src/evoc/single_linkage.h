// Single-linkage merge tree from spanning-tree edges: one row per edge in
// ascending weight (stable), row e forming cluster n + e.
#pragma once

#include <cstddef>
#include <vector>

#include "evoc/kd_tree_mst.h"

namespace quorvex::evoc {

template <class T>
struct LinkageRow {
    std::size_t left;   // the larger of the two merged ids
    std::size_t right;  // the smaller
    T distance;
    std::size_t size;   // points in the merged cluster
};

// Sorts `edges` in place (a NaN weight is an internal fault). At most n - 1
// edges; a forest gives fewer rows. Roots are found with path halving on a
// private copy of the parent links, so star-shaped trees stay linear.
template <class T>
std::vector<LinkageRow<T>> single_linkage_tree(std::vector<MstEdge<T>>& edges, std::size_t n);

}  // namespace quorvex::evoc
