// Branching trajectories: points along a tree of curved branches, each branch
// leaving its parent part-way along it, with noise that grows along the branch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/dense_matrix.h"

namespace quorvex::synthetic {

struct TrajectoryBranch {
    std::optional<std::size_t> parent;  // index of an earlier branch; none for a root
    double split_at = 0.0;              // start as a fraction of the parent's length
    double length = 1.0;
};

struct Trajectory {
    core::DenseMatrix<double> data;   // n_samples x dim, branch by branch
    std::vector<std::size_t> labels;  // 0-based branch of each row
};

// Every branch gets n_samples / B points, the last one the rest. Refused
// before any draw: dim < B ("dim must be >= number of branches"), no branch,
// a parent that is not an earlier branch, and a length that is not a finite
// number above 0.
Trajectory make_trajectory(std::size_t n_samples, const std::vector<TrajectoryBranch>& branches, std::size_t dim,
                           double noise, std::uint64_t seed);

}  // namespace quorvex::synthetic
