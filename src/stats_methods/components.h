// Connected components of the graph methods: a union-find structure over
// 32-bit node ids and dense component labels, from the structure or from a
// parent array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex::stats_methods {

// Every node starts as its own root of size 1; size is meaningful at roots.
struct UnionFind {
    explicit UnionFind(std::size_t n_nodes);
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> size;
};

// Root of x, halving the path on the way. A node outside the structure is
// an internal fault.
std::uint32_t find(UnionFind& uf, std::uint32_t x);

// Merges the sets of a and b, the smaller root under the larger (b's root
// under a's on equal sizes); false when they already share a root.
bool union_by_size(UnionFind& uf, std::uint32_t a, std::uint32_t b);

struct ComponentLabels {
    std::size_t n_components = 0;    // distinct roots met
    std::vector<std::size_t> labels;  // one per listed node
};

// Dense labels 0, 1, ... for the roots of `nodes`, in order of first
// appearance.
ComponentLabels component_labels(UnionFind& uf, const std::vector<std::uint32_t>& nodes);

// Label of every node 0 .. n - 1: its root (reached by following parents to
// an entry that points to itself) numbered densely in order of first
// appearance. A parent outside the list, n beyond it, or a chain that meets
// no root within as many steps as there are entries (a cycle) is an internal
// fault.
std::vector<std::size_t> component_labels_from_parents(const std::vector<std::size_t>& parents, std::size_t n);

}  // namespace quorvex::stats_methods
