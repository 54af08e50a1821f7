/*
 * Turns a preset name into a topology, matching case-insensitively through core::ascii_lower and
 * treating any unmatched name as Bifurcation. It also expands each topology into {parent,
 * split_at, length} entries whose parents always come before their children.
 */
#include "synthetic/trajectory_topology.h"

#include "core/text.h"

namespace quorvex::synthetic {

TrajectoryTopology parse_topology(const std::string& name) {
    const std::string lower = core::ascii_lower(name);
    if (lower == "linear") return TrajectoryTopology::Linear;
    if (lower == "combination") return TrajectoryTopology::Combination;
    return TrajectoryTopology::Bifurcation;
}

std::vector<TrajectoryBranch> topology_branches(TrajectoryTopology topology) {
    switch (topology) {
        case TrajectoryTopology::Linear:
            return {{std::nullopt, 0.0, 1.0}, {0, 1.0, 2.0}, {1, 1.0, 3.0}};
        case TrajectoryTopology::Combination:
            // Three children all leave the root, at 0.2, 0.5 and 0.8 of its length 5.
            return {{std::nullopt, 0.0, 5.0}, {0, 0.2, 2.0}, {0, 0.5, 2.5}, {0, 0.8, 3.0}};
        case TrajectoryTopology::Bifurcation:
        default:
            return {{std::nullopt, 0.0, 0.75}, {0, 1.0, 0.5}, {1, 1.0, 3.0},
                    {1, 1.0, 1.0},             {3, 1.0, 1.5}, {3, 1.0, 2.5}};
    }
}

}  // namespace quorvex::synthetic
