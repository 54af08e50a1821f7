// The square sparse matrix in triplet form that the graph builders hand to
// the optimisers and initialisations.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::graph {

template <class T>
struct CooMatrix {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> cols;
    std::vector<T> values;
    std::size_t n = 0;
};

}  // namespace quorvex::graph
