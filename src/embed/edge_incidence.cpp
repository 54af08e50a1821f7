/*
 * Builds per-vertex incidence lists by a counting sort: degrees are counted into offsets and
 * prefix-summed, then each edge writes one record at each endpoint through a per-vertex cursor.
 */
#include "embed/edge_incidence.h"

namespace quorvex::embed {

IncidenceLists incidence_lists(std::size_t n, const std::vector<UndirectedEdge>& edges) {
    IncidenceLists lists;
    lists.offsets.assign(n + 1, 0);
    for (const UndirectedEdge& e : edges) {
        QV_CHECK(e.head < n && e.tail < n, "incidence lists: edge endpoint out of range");
        ++lists.offsets[e.head + 1];
        ++lists.offsets[e.tail + 1];
    }
    // Afterwards offsets[v] starts vertex v's block and offsets[n] equals twice the edge count.
    for (std::size_t i = 0; i < n; ++i) lists.offsets[i + 1] += lists.offsets[i];
    lists.records.resize(lists.offsets[n]);
    std::vector<std::size_t> cursor(lists.offsets.begin(), lists.offsets.end() - 1);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        // Edges are visited in index order, so each block fills in ascending edge index.
        lists.records[cursor[edges[e].head]++] = EdgeIncidence{e, true, edges[e].tail};
        lists.records[cursor[edges[e].tail]++] = EdgeIncidence{e, false, edges[e].head};
    }
    return lists;
}

}  // namespace quorvex::embed
