// Validation of a neighbour graph given as flat index and distance lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "stats/methods_error.h"

namespace quorvex::stats_methods {

// Checks, in this order: idx holds n * k entries; with distances, dist
// holds as many as idx; every id is below n. The ids are scanned on the
// worker pool; the id reported is the one at the smallest offending
// position, whatever the thread count.
core::Result<core::Unit, stats::MethodsError> check_knn_graph(const std::vector<std::uint32_t>& idx, bool has_dist,
                                                              std::size_t dist_len, std::size_t k, std::size_t n);

}  // namespace quorvex::stats_methods
