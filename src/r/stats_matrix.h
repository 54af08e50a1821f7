// Dense matrices between R and the statistics library: read-only views of R
// double matrices (with name lookups), the columns of a logical matrix, and
// the writers of native results (mat_*_to_r_matrix of r/matrix.h, which
// allocate on R's thread and copy in parallel chunks).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/dense_matrix.h"
#include "r/matrix.h"

namespace quorvex::r::stats {

// Column-major view of an R double matrix (a plain vector is one column);
// nothing is copied, so it is valid while the R object lives. Anything else
// is an internal fault.
core::DenseMatrix<double> r_matrix_view(SEXP value);

struct NamedMatrixView {
    core::DenseMatrix<double> view;
    std::map<std::string, std::size_t> col_index;  // column name -> 0-based column
    std::map<std::string, std::size_t> row_index;  // row name -> 0-based row
};

// The view with lookups of its column and row names; missing names are an
// internal fault.
NamedMatrixView r_matrix_with_dimnames(SEXP value);

// Name -> 0-based position; a repeated name maps to its highest position.
std::map<std::string, std::size_t> names_to_index_map(const std::vector<std::string>& names);

// One vector per column of an R logical matrix; an element is true when its
// stored value is non-zero, so NA reads as TRUE.
std::vector<std::vector<bool>> r_logical_matrix_columns(SEXP value);

}  // namespace quorvex::r::stats
