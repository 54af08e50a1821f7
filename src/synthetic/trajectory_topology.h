// Preset branch layouts of the trajectory generator.
#pragma once

#include <string>
#include <vector>

#include "synthetic/trajectory.h"

namespace quorvex::synthetic {

enum class TrajectoryTopology { Bifurcation, Linear, Combination };

// "bifurcation", "linear" or "combination" in any case; any other name means
// Bifurcation.
TrajectoryTopology parse_topology(const std::string& name);

// The branches of a preset, parents before children.
std::vector<TrajectoryBranch> topology_branches(TrajectoryTopology topology);

}  // namespace quorvex::synthetic
