/*
 * Builds, fills and flattens a Vamana working graph, and repacks an HNSW neighbour store into flat
 * arrays. new_vamana_graph allocates n fixed-width lists and a lock table.
 * vamana_random_init_graph and vamana_set_neighbours write those lists, and vamana_into_flat
 * copies them out and empties the graph. to_flat_graph stands apart: it copies each node's block
 * from its offset.
 */
#include "ann/vamana_graph.h"

#include <algorithm>
#include <utility>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/random.h"

namespace quorvex::ann {

VamanaGraph new_vamana_graph(std::uint64_t n, std::uint64_t max_degree, std::uint64_t threads) {
    std::uint64_t slots = 0;
    // The slot count must fit in 64 bits, and its byte size must fit in size_t, before the store
    // allocates n x max_degree 32-bit slots.
    QV_CHECK(!__builtin_mul_overflow(n, max_degree, &slots) && slots <= SIZE_MAX / sizeof(std::uint32_t),
             "Vamana graph size overflows");
    VamanaGraph graph;
    graph.neighbours = AtomicIdStore(static_cast<std::size_t>(slots));
    graph.locks = new_striped_lock_table(threads, max_degree);
    graph.n = static_cast<std::size_t>(n);
    graph.max_degree = static_cast<std::size_t>(max_degree);
    return graph;
}

void vamana_set_neighbours(VamanaGraph& graph, std::uint64_t node, const std::vector<std::uint32_t>& ids) {
    QV_CHECK(node < graph.n, "vamana_set_neighbours: node out of range");
    CellGuard hold(graph.locks, node);
    const std::size_t start = static_cast<std::size_t>(node) * graph.max_degree;
    for (std::size_t j = 0; j < graph.max_degree; ++j)
        graph.neighbours.store(start + j, j < ids.size() ? ids[j] : AtomicIdStore::kEmpty);
}

void vamana_random_init_graph(VamanaGraph& graph, std::uint64_t seed) {
    const std::size_t n = graph.n;
    if (n < 2) return;
    // A list can hold at most n - 1 distinct other nodes. With n 3 and max_degree 8, only 2 slots
    // fill and the rest stay kEmpty.
    const std::size_t d = std::min(n - 1, graph.max_degree);
    const std::size_t width = graph.max_degree;
    core::parallel_for(
        0, n,
        [&](std::size_t v) {
            // Seeding per node makes each list depend only on seed and v, not on which thread runs
            // it.
            core::Xoshiro256pp rng(seed + v);
            const std::size_t start = v * width;
            std::size_t filled = 0;
            while (filled < d) {
                // uniform in [0, n) by widening multiply with rejection
                const std::uint64_t threshold = (0 - std::uint64_t{n}) % n;
                std::uint64_t u = 0;
                for (;;) {
                    const unsigned __int128 p = static_cast<unsigned __int128>(rng.next_u64()) * n;
                    if (static_cast<std::uint64_t>(p) >= threshold) {
                        u = static_cast<std::uint64_t>(p >> 64);
                        break;
                    }
                }
                // Self-loops and repeats are redrawn. Only this task writes slots start .. start +
                // d - 1, so it can read them back without the lock.
                if (u == v) continue;
                bool seen = false;
                for (std::size_t j = 0; j < filled && !seen; ++j) seen = graph.neighbours.load(start + j) == u;
                if (seen) continue;
                graph.neighbours.store(start + filled++, static_cast<std::uint32_t>(u));
            }
        },
        64);
}

std::vector<std::uint32_t> vamana_into_flat(VamanaGraph&& graph) {
    std::vector<std::uint32_t> out(graph.neighbours.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = graph.neighbours.load(i);
    // Resetting drops the slot array and lock table, so the moved-from graph holds nothing.
    graph = VamanaGraph{};
    return out;
}

FlatGraph to_flat_graph(const std::vector<std::uint32_t>& neighbours, const std::vector<std::uint64_t>& offsets,
                        std::vector<std::uint8_t>&& levels, std::uint64_t m, std::uint32_t entry_point) {
    FlatGraph g;
    const std::size_t n = levels.size();
    // Layer 0 keeps 2M slots per node and each upper layer M. With m 16 and levels[i] 2, the block
    // is 32 + 32 slots.
    const std::size_t w = static_cast<std::size_t>(2 * m);
    QV_CHECK(offsets.size() >= n, "to_flat_graph: fewer offsets than nodes");
    g.layer0.reserve(n * w);
    g.upper_offsets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = static_cast<std::size_t>(offsets[i]);
        const std::size_t t = static_cast<std::size_t>(m) * levels[i];
        // Written as a subtraction so that s + w + t cannot wrap.
        QV_CHECK(s <= neighbours.size() && w + t <= neighbours.size() - s, "to_flat_graph: block past the store");
        g.layer0.insert(g.layer0.end(), neighbours.begin() + s, neighbours.begin() + s + w);
        // The offset is recorded before appending, so a level-0 node gets the same offset as the
        // next node.
        g.upper_offsets.push_back(g.upper.size());
        if (t > 0) g.upper.insert(g.upper.end(), neighbours.begin() + s + w, neighbours.begin() + s + w + t);
    }
    g.max_level = n == 0 ? 0 : *std::max_element(levels.begin(), levels.end());
    g.layer0_width = w;
    g.n = n;
    g.levels = std::move(levels);
    g.m = static_cast<std::size_t>(m);
    g.entry_point = entry_point;
    return g;
}

}  // namespace quorvex::ann
