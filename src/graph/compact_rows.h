// A square sparse matrix in row-compressed form with 32-bit columns: the
// lean form the t-SNE optimisers keep their affinities in for the whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph/coo_matrix.h"

namespace quorvex::graph {

template <class T>
struct CompactRows {
    std::vector<std::size_t> offsets;  // n + 1 row starts
    std::vector<std::uint32_t> cols;
    std::vector<T> values;
    std::size_t n_rows() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

// Row i holds (cols[e], values[e]) for every triplet e with rows[e] == i, in
// storage order (as coo_to_adjacency). Takes the triplets over and frees each
// of their vectors as soon as it is no longer read, so that the two forms
// never live side by side in full. Every row and column index must be below
// graph.n and graph.n at most 2^32 - 1 (internal fault otherwise).
template <class T>
CompactRows<T> coo_to_compact_rows(CooMatrix<T>&& graph);

// The triplets of the rows, row by row in stored order: the inverse of
// coo_to_compact_rows for triplets grouped by row in ascending order. Takes
// the rows over and frees each of their vectors as soon as it is read.
template <class T>
CooMatrix<T> compact_rows_to_coo(CompactRows<T>&& rows);

}  // namespace quorvex::graph
