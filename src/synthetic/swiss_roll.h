// Swiss rolls: points on the classic rolled-up sheet in three dimensions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"

namespace quorvex::synthetic {

// n_samples x 3 matrix of (t cos t, 21 v, t sin t) plus uniform noise in
// [-noise, noise) per coordinate, with t = 3 pi / 2 (1 + 2u) and u, v uniform
// in [0, 1). Each row consumes five 64-bit draws: u, v, then the three noise
// values. A noise that is not above 0 fails at the first draw.
core::DenseMatrix<double> make_swiss_roll(std::size_t n_samples, double noise, std::uint64_t seed);

struct BiasedSwissRoll {
    core::DenseMatrix<double> data;  // n_samples x 3
    std::vector<double> t;           // roll parameter of each row
};

// The same roll with u raised to the power bias + 1, which crowds the points
// at the inner end (small t) for bias > 0. The draws are those of
// make_swiss_roll, so bias 0 gives the identical matrix.
BiasedSwissRoll make_biased_swiss_roll(std::size_t n_samples, double noise, double bias, std::uint64_t seed);

}  // namespace quorvex::synthetic
