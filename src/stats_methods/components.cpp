/*
 * Union-find over 32-bit node ids, with dense component labelling. find and union_by_size mutate
 * the shared parent and size arrays: find compresses paths as it goes, so even lookups need a
 * non-const structure. component_labels numbers the roots of the listed nodes in order of first
 * appearance. component_labels_from_parents does the same for a plain parent array, without the
 * structure.
 */
#include "stats_methods/components.h"

#include <string>
#include <unordered_map>

#include "core/fault.h"

namespace quorvex::stats_methods {

UnionFind::UnionFind(std::size_t n_nodes) : parent(n_nodes), size(n_nodes, 1) {
    // The limit keeps every index 0 .. n - 1 representable in the uint32 parent entries.
    QV_CHECK(n_nodes <= (std::size_t{1} << 32), "a union-find holds at most 2^32 nodes");
    for (std::size_t i = 0; i < n_nodes; ++i) parent[i] = static_cast<std::uint32_t>(i);
}

std::uint32_t find(UnionFind& uf, std::uint32_t x) {
    QV_CHECK(x < uf.parent.size(), "node " + std::to_string(x) + " is outside a union-find of " +
                                       std::to_string(uf.parent.size()) + " nodes");
    while (uf.parent[x] != x) {
        // Path halving: each node visited is pointed at its grandparent, which shortens later
        // searches.
        uf.parent[x] = uf.parent[uf.parent[x]];
        x = uf.parent[x];
    }
    return x;
}

bool union_by_size(UnionFind& uf, std::uint32_t a, std::uint32_t b) {
    std::uint32_t ra = find(uf, a);
    std::uint32_t rb = find(uf, b);
    if (ra == rb) return false;
    // After the swap ra is the larger root. On equal sizes no swap happens, so b's root goes under
    // a's.
    if (uf.size[ra] < uf.size[rb]) std::swap(ra, rb);
    uf.parent[rb] = ra;
    uf.size[ra] += uf.size[rb];
    return true;
}

ComponentLabels component_labels(UnionFind& uf, const std::vector<std::uint32_t>& nodes) {
    ComponentLabels out;
    out.labels.reserve(nodes.size());
    std::unordered_map<std::uint32_t, std::size_t> label_of_root;
    for (const std::uint32_t node : nodes) {
        // The size is read before the insertion, so a new root receives the next dense label.
        // Example: roots 5, 5, 2 give labels 0, 0, 1.
        const auto inserted = label_of_root.emplace(find(uf, node), label_of_root.size());
        out.labels.push_back(inserted.first->second);
    }
    out.n_components = label_of_root.size();
    return out;
}

std::vector<std::size_t> component_labels_from_parents(const std::vector<std::size_t>& parents, std::size_t n) {
    const std::size_t len = parents.size();
    QV_CHECK(n <= len, "labels asked for " + std::to_string(n) + " nodes of a parent list of " +
                           std::to_string(len));
    constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
    std::vector<std::size_t> label_of_root(len, kUnset);
    std::vector<std::size_t> labels(n);
    std::size_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // an acyclic chain reaches its root in fewer than len steps
        std::size_t x = i, steps = 0;
        // Example: parents {1, 1, 0} with n = 3. Node 0 reaches root 1, node 2 goes via 0 to 1,
        // and every node gets label 0.
        while (parents[x] != x) {
            QV_CHECK(parents[x] < len, "parent " + std::to_string(parents[x]) + " of node " + std::to_string(x) +
                                           " is outside the list of " + std::to_string(len) + " nodes");
            // A chain without a cycle passes through distinct entries, so it needs fewer than len
            // steps. Reaching len therefore means a cycle.
            QV_CHECK(++steps < len, "the parents of node " + std::to_string(i) +
                                        " form a cycle that reaches no root");
            x = parents[x];
        }
        // Roots are numbered in the order they are first reached by nodes 0 .. n - 1.
        if (label_of_root[x] == kUnset) label_of_root[x] = next++;
        labels[i] = label_of_root[x];
    }
    return labels;
}

}  // namespace quorvex::stats_methods
