// Relabelling of communities by decreasing size.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::stats_methods {

// New label of every entry: the rank of its community when communities are
// ordered by size, largest first, equal sizes by label ascending (so the
// result never depends on hashing).
std::vector<std::size_t> relabel_by_size(const std::vector<std::size_t>& labels);

}  // namespace quorvex::stats_methods
