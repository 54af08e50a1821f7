// Bookkeeping of the Leiden community detection around its local-moving,
// refinement and aggregation steps: the local-moving strategy, dense
// renumbering of a membership, per-community weight and size tables, the
// grouping of nodes by community, the pending-node set and reusable scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::stats_methods {

enum class LocalMoving { Queue, Coloured };

// "queue" gives Queue, "coloured" and "colored" give Coloured, in any letter
// case; anything else gives nothing.
std::optional<LocalMoving> parse_local_moving_name(const std::string& name);

// Replaces every label by a dense number in order of first appearance and
// returns the count. A label not below the number of nodes is an internal
// fault.
std::size_t renumber_communities(std::vector<std::uint32_t>& membership);

struct CommunityTables {
    std::vector<double> weights;       // total node weight per label (n slots)
    std::vector<std::uint32_t> sizes;  // nodes per label (n slots)
    std::vector<std::uint32_t> empty;  // labels of size 0, descending
};

// Tables of a membership (labels below n = membership size). Fewer weights
// than nodes is an internal fault.
CommunityTables community_tables(const std::vector<std::uint32_t>& membership, const std::vector<double>& weights);

struct CommunityMembers {
    std::vector<std::size_t> offsets;     // c + 1 entries, offsets[0] = 0
    std::vector<std::uint32_t> members;  // community j: members[offsets[j] .. offsets[j + 1])
};

// Nodes grouped by community, ascending within each. A label not below c is
// an internal fault.
CommunityMembers community_members(const std::vector<std::uint32_t>& membership, std::size_t c);

// Takes the pending list (leaving it empty), clears the flag of every node
// in it and returns the nodes sorted ascending.
std::vector<std::uint32_t> drain_pending(std::vector<std::uint32_t>& pending, std::vector<std::uint8_t>& flags);

// a, a + 1, ..., b - 1 (empty when a >= b).
std::vector<std::uint32_t> label_range(std::uint32_t a, std::uint32_t b);

struct ScratchBuffers {
    std::vector<double> a, b, c;
    std::vector<std::uint8_t> d, e;
};

// Every list holds n zeros afterwards, keeping its storage when large enough.
void reset_scratch(ScratchBuffers& scratch, std::size_t n);

inline bool is_negative(double x) { return x < 0.0; }
inline bool is_positive(double x) { return x > 0.0; }
// True at the first positive value.
bool any_positive(const double* values, std::size_t len);
inline bool is_empty_community(const CommunityTables& t, std::uint32_t label) { return t.sizes[label] == 0; }

}  // namespace quorvex::stats_methods
