// Dense matrices between R and native code.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"
#include "r/convert.h"

namespace quorvex::r {

// Read-only 64-bit view over R's storage (no copy).
core::DenseMatrix<double> view_r_matrix_f64(const RMatrix& m);

// 32-bit copy of an R matrix (each double rounded to the nearest float).
core::DenseMatrix<float> r_matrix_to_mat_f32(const RMatrix& m);

// Copies rows [row_lo, row_hi) of columns [col_lo, col_hi) of an R matrix
// into the same block of a column-major destination.
void copy_r_block_to_f32(const core::DenseMatrix<double>& src, core::DenseMatrix<float>& dst, std::size_t row_lo,
                         std::size_t row_hi, std::size_t col_lo, std::size_t col_hi);

// New R double matrix with the same shape and elements.
SEXP mat_f64_to_r_matrix(const core::DenseMatrix<double>& m);
SEXP mat_f32_to_r_matrix(const core::DenseMatrix<float>& m);

// New R integer matrix / vector / double vector.
SEXP mat_i32_to_r_matrix(const core::DenseMatrix<std::int32_t>& m);
SEXP counts_to_r_integers(const std::vector<std::uint32_t>& counts);
SEXP mat_f32_to_r_vector(const core::DenseMatrix<float>& m);

// n x d matrix whose column j is columns[j] (an embedding delivered as one
// vector per output dimension).
template <class T>
core::DenseMatrix<T> columns_to_dense(const std::vector<std::vector<T>>& columns, std::size_t n, std::size_t d);

// Small helpers for building R results (allocation errors unwind safely).
// Every SEXP returned by this file is unprotected: hold it in a cpp11::sexp
// before allocating anything else.
SEXP new_real_vector(std::size_t n);
SEXP new_int_vector(std::size_t n);
SEXP real_scalar(double v);
// A named list; `values` must already be protected by the caller.
SEXP named_list(const std::vector<const char*>& names, const std::vector<SEXP>& values);

}  // namespace quorvex::r
