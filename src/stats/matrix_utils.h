// Index helpers of the statistics core: upper-triangle positions, block
// ranges, index widening and the count of logical processors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvex::stats {

// (rows, columns) of the positions (i, j), j >= i + offset, row by row.
// offset >= n gives empty vectors; otherwise an offset above 1 is an
// internal fault ("The offset should be 0 or 1").
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> upper_triangle_indices(std::size_t n,
                                                                                    std::size_t offset);

// `count` ranges; range k is [start + k step, min(start + k step + block, total)).
std::vector<std::pair<std::size_t, std::size_t>> block_ranges(std::size_t start, std::size_t count, std::size_t step,
                                                              std::size_t block, std::size_t total);

std::vector<std::ptrdiff_t> widen_indices(const std::vector<std::int32_t>& values);

// Logical processors reported by the system, read once (at least 1).
std::size_t n_hardware_threads();

}  // namespace quorvex::stats
