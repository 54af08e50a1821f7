// Settings of the ForceAtlas2 layout loop.
#pragma once

#include <cstddef>
#include <string>

namespace quorvex::embed {

template <class T>
struct Fa2Params {
    std::size_t n_epochs = 500;
    T scaling_ratio = T(2);          // repulsion factor, > 0
    T gravity = T(1);                // pull towards the origin, >= 0
    bool strong_gravity = false;     // gravity proportional to the distance from the origin
    bool lin_log = false;            // logarithmic attraction
    bool dissuade_hubs = false;      // attraction divided by the node's mass
    T edge_weight_influence = T(1);  // edge weights raised to this power, >= 0
    T jitter_tolerance = T(1);       // tolerance of the speed control, > 0
    T theta = T(1.2);                // Barnes-Hut opening parameter, >= 0
};

// "bh", "barnes hut", "barnes_hut" or "barnes-hut" in any letter case.
bool parse_fa2_approximation(const std::string& name);

}  // namespace quorvex::embed
