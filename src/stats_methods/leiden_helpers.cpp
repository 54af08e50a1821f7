/*
 * Parses the local-moving strategy name, densely renumbers a membership, builds per-label weight
 * and size tables, groups nodes by community in one flat array, drains the pending-node list and
 * zeroes scratch buffers. The functions share no state. The count returned by renumber_communities
 * is the c that community_members needs, because every label there must be below c. Each function
 * checks labels with QV_CHECK before using them as an index, so bad input raises an internal fault
 * instead of an out-of-range write.
 */
#include "stats_methods/leiden_helpers.h"

#include <algorithm>
#include <string>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/text.h"

namespace quorvex::stats_methods {

std::optional<LocalMoving> parse_local_moving_name(const std::string& name) {
    const std::string t = core::lower_ascii(name);
    if (t == "queue") return LocalMoving::Queue;
    if (t == "coloured" || t == "colored") return LocalMoving::Coloured;
    return std::nullopt;
}

std::size_t renumber_communities(std::vector<std::uint32_t>& membership) {
    const std::size_t n = membership.size();
    // Holds -1 until a label is first seen. It is signed and 64-bit so the sentinel can sit beside
    // any new 32-bit number. Example: {3, 1, 3, 0} with n = 4 becomes {0, 1, 0, 2} and the
    // function returns 3.
    std::vector<std::int64_t> dense(n, -1);
    std::size_t next = 0;
    for (auto& label : membership) {
        QV_CHECK(label < n, "community label " + std::to_string(label) + " is out of range for " +
                                std::to_string(n) + " nodes");
        // Post-increment hands out numbers 0, 1, 2, ... in order of first appearance.
        if (dense[label] < 0) dense[label] = static_cast<std::int64_t>(next++);
        label = static_cast<std::uint32_t>(dense[label]);
    }
    return next;
}

CommunityTables community_tables(const std::vector<std::uint32_t>& membership, const std::vector<double>& weights) {
    const std::size_t n = membership.size();
    QV_CHECK(weights.size() >= n, "community tables need a weight per node: " + std::to_string(weights.size()) +
                                      " weights for " + std::to_string(n) + " nodes");
    CommunityTables t;
    // There are n slots because labels are below n. A label with no nodes keeps weight 0 and size
    // 0.
    t.weights.assign(n, 0.0);
    t.sizes.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t label = membership[i];
        QV_CHECK(label < n, "community label " + std::to_string(label) + " is out of range for " +
                                std::to_string(n) + " nodes");
        t.weights[label] += weights[i];
        t.sizes[label] += 1;
    }
    // Counts down with l-- > 0 so the unsigned index stops at 0 without wrapping. The list
    // therefore ends with the smallest empty label.
    for (std::size_t l = n; l-- > 0;)
        if (t.sizes[l] == 0) t.empty.push_back(static_cast<std::uint32_t>(l));
    return t;
}

CommunityMembers community_members(const std::vector<std::uint32_t>& membership, std::size_t c) {
    CommunityMembers out;
    // Counting sort. Slot label + 1 counts each label, then a prefix sum turns the counts into
    // start offsets. Example: {1, 0, 1} with c = 2 gives offsets {0, 1, 3} and members {1, 0, 2}.
    out.offsets.assign(c + 1, 0);
    for (const std::uint32_t label : membership) {
        QV_CHECK(label < c, "community label " + std::to_string(label) + " is out of range for " +
                                std::to_string(c) + " communities");
        ++out.offsets[label + 1];
    }
    for (std::size_t j = 0; j < c; ++j) out.offsets[j + 1] += out.offsets[j];
    out.members.resize(membership.size());
    // Write cursor per community, starting at its offset. Nodes are placed in increasing i, so
    // each group comes out ascending.
    std::vector<std::size_t> next(out.offsets.begin(), out.offsets.end() - 1);
    for (std::size_t i = 0; i < membership.size(); ++i)
        out.members[next[membership[i]]++] = static_cast<std::uint32_t>(i);
    return out;
}

std::vector<std::uint32_t> drain_pending(std::vector<std::uint32_t>& pending, std::vector<std::uint8_t>& flags) {
    std::vector<std::uint32_t> nodes;
    // Swapping with an empty vector takes the contents and leaves pending empty.
    nodes.swap(pending);
    std::sort(nodes.begin(), nodes.end());
    // Every node is checked before the parallel pass, so no worker writes a flag out of range.
    for (const std::uint32_t v : nodes)
        QV_CHECK(v < flags.size(), "pending node " + std::to_string(v) + " has no flag (" +
                                       std::to_string(flags.size()) + " flags)");
    core::parallel_chunks(nodes.size(), 64, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) flags[nodes[i]] = 0;
    });
    return nodes;
}

std::vector<std::uint32_t> label_range(std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> out;
    // Returning early keeps b - a from wrapping when a > b.
    if (a >= b) return out;
    out.reserve(b - a);
    for (std::uint32_t l = a; l < b; ++l) out.push_back(l);
    return out;
}

void reset_scratch(ScratchBuffers& scratch, std::size_t n) {
    scratch.a.assign(n, 0.0);
    scratch.b.assign(n, 0.0);
    scratch.c.assign(n, 0.0);
    scratch.d.assign(n, 0);
    scratch.e.assign(n, 0);
}

// NaN is not above 0.0, so NaN entries never count as positive.
bool any_positive(const double* values, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
        if (values[i] > 0.0) return true;
    return false;
}

}  // namespace quorvex::stats_methods
