// The working graph of a Vamana builder (one fixed-width neighbour list per
// node, rewritten under striped locks, with a random initial graph) and the
// flat layout of an HNSW neighbour store (layer-0 lists in one dense block,
// the upper layers packed per node). Library pieces: no routine calls them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ann/striped_lock.h"

namespace quorvex::ann {

struct VamanaGraph {
    AtomicIdStore neighbours;  // n x max_degree slots, node i's list from i * max_degree
    StripedLockTable locks;
    std::size_t n = 0;
    std::size_t max_degree = 0;
};

// n lists of max_degree empty slots and a lock table sized for `threads`.
VamanaGraph new_vamana_graph(std::uint64_t n, std::uint64_t max_degree, std::uint64_t threads);

// Rewrites node's list under its lock: the first max_degree of `ids`, the
// rest of the slots empty.
void vamana_set_neighbours(VamanaGraph& graph, std::uint64_t node, const std::vector<std::uint32_t>& ids);

// Fills slots 0 .. min(n - 1, max_degree) - 1 of every list with distinct
// random ids other than the node itself, from a Xoshiro256++ generator
// seeded with seed + node; nothing for n < 2.
void vamana_random_init_graph(VamanaGraph& graph, std::uint64_t seed);

// The lists in node order, empty slots included; consumes the graph.
std::vector<std::uint32_t> vamana_into_flat(VamanaGraph&& graph);

struct FlatGraph {
    std::vector<std::uint32_t> layer0;  // n x 2M: node i's layer-0 list from i * 2M
    std::size_t layer0_width = 0;
    std::size_t n = 0;
    std::vector<std::uint8_t> levels;
    std::vector<std::uint32_t> upper;          // layers 1 .. levels[i] of every node, M slots each
    std::vector<std::uint64_t> upper_offsets;  // node i's layer l at upper_offsets[i] + (l - 1) M
    std::size_t m = 0;
    std::uint32_t entry_point = 0;
    std::uint8_t max_level = 0;
};

// Rewrites an HNSW store (node i's block of M (levels[i] + 2) slots from
// offsets[i]) into the flat layout; `levels` moves into the result.
FlatGraph to_flat_graph(const std::vector<std::uint32_t>& neighbours, const std::vector<std::uint64_t>& offsets,
                        std::vector<std::uint8_t>&& levels, std::uint64_t m, std::uint32_t entry_point);

}  // namespace quorvex::ann
