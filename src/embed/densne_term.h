// The density-preserving term of den-SNE: in the active epochs the layout's
// log local radii are compared with the data's (LocalRadii) and every point
// gets a gradient term pulling the two towards each other. The density pass
// produces the epoch's attraction too, so the optimisers run it in place of
// their plain attraction.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "graph/compact_rows.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

template <class T>
struct DensneScratch {
    std::vector<T> s1;   // per point: sum of d2 q over its neighbours
    std::vector<T> s2;   // per point: sum of q
    std::vector<T> r_e;  // per point: log radius in the layout
};

template <class T>
DensneScratch<T> densne_scratch_new(std::size_t n);

// a = 1 / sd_e, b = cov / sd_e^3, c = mean_e, w = lambda / max(n - 1, 1).
template <class T>
struct DensneCoefficients {
    T a, b, c, w;
};

// One active epoch: fills `attraction` (2n values, exaggeration included)
// and the scratch from the positions (x, y per point) and returns the
// coefficients, or nothing when the deviation of the layout radii is not
// finite and positive (the epoch then runs without the term).
template <class T>
std::optional<DensneCoefficients<T>> densne_density_pass(const std::vector<T>& positions,
                                                         const graph::CompactRows<T>& affinities, T exaggeration,
                                                         const graph::LocalRadii<T>& radii, DensneScratch<T>& scratch,
                                                         std::vector<T>& attraction);

// D_i, subtracted from point i's gradient (the neighbours are row i of the
// affinities).
template <class T>
std::array<T, 2> densne_gradient(std::size_t i, const graph::CompactRows<T>& affinities,
                                 const std::vector<T>& positions, const std::vector<T>& radii,
                                 const DensneScratch<T>& scratch, const DensneCoefficients<T>& coefficients);

}  // namespace quorvex::embed
