// Settings of UMAP's fuzzy neighbour graph.
#pragma once

namespace quorvex::graph {

template <class T>
struct GraphParams {
    T mix_weight = T(1);           // share of the fuzzy union in the symmetrisation
    T local_connectivity = T(1);   // rank (from 1, may be fractional) of the distance offset
    T bandwidth = T(1e-5);         // stop tolerance of the sigma search
};

}  // namespace quorvex::graph
