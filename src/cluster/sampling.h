// Seeded draws used by the clustering code beyond those of core/sampling.h.
#pragma once

#include "core/random.h"

namespace quorvex::cluster {

// Uniform double in [0, 1) from the top 53 bits of a 64-bit draw.
inline double uniform_unit(core::ChaCha12& rng) { return core::u53(rng.next_u64()); }

}  // namespace quorvex::cluster
