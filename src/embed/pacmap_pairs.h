// The three pair lists of PaCMAP: near pairs (the nearest ranks of each
// row), mid-near pairs (a window of middle ranks, or random picks among the
// first ranks when the window is empty) and further pairs (random points).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/random.h"

namespace quorvex::embed {

// (point, partner): the first index is the point whose row or generator made the pair.
struct PacmapPair {
    std::size_t i;
    std::size_t j;
    bool operator==(const PacmapPair& o) const { return i == o.i && j == o.j; }
};

struct PacmapPairs {
    std::vector<PacmapPair> near;
    std::vector<PacmapPair> mid_near;
    std::vector<PacmapPair> further;
};

// (i, row[r]) for the first min(n_near, row length) ranks.
std::vector<PacmapPair> near_pairs(std::size_t i, const std::vector<std::size_t>& row, std::size_t n_near);

// With L = min(row length, end): ranks start .. start + n_mid_near - 1 of the
// window [start, L) when it is not empty; otherwise min(n_mid_near, L) draws
// with replacement among the first L ranks.
std::vector<PacmapPair> sample_mid_near_pairs(std::size_t i, const std::vector<std::size_t>& row,
                                              std::size_t n_mid_near, std::size_t start, std::size_t end,
                                              core::Xoshiro256pp& rng);

// Up to n_further random partners j != i among n points, after at most
// 10 x n_further draws.
std::vector<PacmapPair> sample_further_pairs(std::size_t i, std::size_t n, std::size_t n_further,
                                             core::Xoshiro256pp& rng);

// All three lists, point by point in point order. Point i draws its mid-near
// fallback from the stream seed + i and its further partners from
// seed + i + n, so the lists do not depend on the thread count.
PacmapPairs build_pacmap_pairs(const std::vector<std::vector<std::size_t>>& rows, std::size_t n_near,
                               std::size_t n_mid_near, std::size_t n_further, std::size_t mn_candidate_start,
                               std::size_t mn_candidate_end, std::uint64_t seed);

}  // namespace quorvex::embed
