/*
 * Builds the merge tree with a union-find over 2n - 1 ids: points 0..n-1, then one new id n + e
 * per sorted edge. Each merge links both current roots to the new id and records their summed
 * size.
 */
#include "evoc/single_linkage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.h"

namespace quorvex::evoc {

template <class T>
std::vector<LinkageRow<T>> single_linkage_tree(std::vector<MstEdge<T>>& edges, std::size_t n) {
    QV_CHECK(n >= 1, "single linkage: no points");
    // Checked before sorting, since a NaN weight would break the less-than ordering the sort
    // relies on.
    for (const auto& e : edges) QV_CHECK(!std::isnan(e.weight), "single linkage: NaN edge weight");
    std::stable_sort(edges.begin(), edges.end(),
                     [](const MstEdge<T>& a, const MstEdge<T>& b) { return a.weight < b.weight; });
    QV_CHECK(edges.size() <= n - 1, "single linkage: more edges than a spanning tree holds");

    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const std::size_t total = 2 * n - 1;
    // parent: the merge above each id (kNone at a root); find: the same links,
    // shortened by path halving while searching.
    std::vector<std::size_t> find_link(total, kNone), sizes(total, 0);
    // Points start with size 1; a merge id gets its size when it is formed.
    std::fill(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(n), 1);
    auto root_of = [&](std::size_t x) {
        QV_CHECK(x < total, "single linkage: point index out of range");
        // Path halving: each visited id is relinked to its grandparent, so repeated searches
        // shorten the chains.
        while (find_link[x] != kNone) {
            const std::size_t p = find_link[x];
            if (find_link[p] != kNone) find_link[x] = find_link[p];
            x = p;
        }
        return x;
    };
    std::vector<LinkageRow<T>> rows;
    rows.reserve(edges.size());
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const std::size_t ra = root_of(edges[e].u), rb = root_of(edges[e].v);
        const std::size_t id = n + e;
        QV_CHECK(id < total, "single linkage: cluster id out of range");
        const std::size_t size = sizes[ra] + sizes[rb];
        // For example, n = 3 with edges (0,1) then (1,2): row 0 is {1, 0, size 2} forming id 3;
        // row 1 finds root 3 for point 1 and gives {3, 2, size 3} forming id 4.
        rows.push_back(LinkageRow<T>{std::max(ra, rb), std::min(ra, rb), edges[e].weight, size});
        find_link[ra] = id;
        find_link[rb] = id;
        sizes[id] = size;
    }
    return rows;
}

template std::vector<LinkageRow<float>> single_linkage_tree<float>(std::vector<MstEdge<float>>&, std::size_t);
template std::vector<LinkageRow<double>> single_linkage_tree<double>(std::vector<MstEdge<double>>&, std::size_t);

}  // namespace quorvex::evoc
