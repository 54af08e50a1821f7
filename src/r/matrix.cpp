/*
 * Moves dense matrices between R's column-major storage and core::DenseMatrix, and builds small R
 * results. Input is either wrapped in place as doubles or copied to floats, both after checked_len
 * has matched the dimensions with R's length; output allocates a fresh R object through
 * cpp11::safe and copies into it column by column. Each SEXP is held in a cpp11::sexp while it is
 * filled and returned unprotected. Long count vectors are copied in parallel chunks.
 */
#include "r/matrix.h"

#include <cpp11/sexp.hpp>

#include <algorithm>
#include <limits>

#include "core/matrix_copy.h"
#include "core/parallel.h"

namespace quorvex::r {

namespace {

// Core's own copy settings, so this file splits work as core's copies do.
constexpr std::size_t kSerialBelow = core::kCopySerialBelow;
constexpr std::size_t kChunk = core::kCopyTile;

std::size_t checked_len(const RMatrix& m) {
    // Tests that nrow * ncol cannot wrap before forming it; with ncol = 2, nrow may be at most
    // SIZE_MAX / 2, and ncol = 0 skips the division.
    QV_CHECK(m.ncol == 0 || m.nrow <= std::numeric_limits<std::size_t>::max() / m.ncol,
             "matrix dimensions overflow");
    const std::size_t len = m.nrow * m.ncol;
    // With the product equal to R's own length, every element the view reads lies inside R's
    // vector.
    QV_CHECK(static_cast<std::size_t>(Rf_xlength(m.sexp)) == len, "matrix length does not match its dimensions");
    return len;
}

SEXP alloc_matrix(SEXPTYPE type, std::size_t nrow, std::size_t ncol) {
    // Rf_allocMatrix takes int dimensions, so each must fit an int before the casts below.
    QV_CHECK(nrow <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
                 ncol <= static_cast<std::size_t>(std::numeric_limits<int>::max()),
             "result matrix is too large for R");
    return cpp11::safe[Rf_allocMatrix](type, static_cast<int>(nrow), static_cast<int>(ncol));
}

}  // namespace

core::DenseMatrix<double> view_r_matrix_f64(const RMatrix& m) {
    checked_len(m);
    // Element (i, j) sits at data[i + j * nrow] in R's layout, which the strides 1 and nrow
    // describe; nothing is copied, so the view is valid only while R's vector lives.
    return core::DenseMatrix<double>::view(m.data, m.nrow, m.ncol, 1, m.nrow);
}

void copy_r_block_to_f32(const core::DenseMatrix<double>& src, core::DenseMatrix<float>& dst, std::size_t row_lo,
                         std::size_t row_hi, std::size_t col_lo, std::size_t col_hi) {
    core::copy_block_to_f32(src, dst, row_lo, row_hi, col_lo, col_hi);
}

core::DenseMatrix<float> r_matrix_to_mat_f32(const RMatrix& m) {
    checked_len(m);
    // The view lives only for the copy; the result owns its data.
    return core::copy_to_f32(core::DenseMatrix<double>::view(m.data, m.nrow, m.ncol, 1, m.nrow));
}

SEXP mat_f64_to_r_matrix(const core::DenseMatrix<double>& m) {
    cpp11::sexp out = alloc_matrix(REALSXP, m.nrow(), m.ncol());
    core::copy_to_col_major(m, REAL(out));
    return out;
}

SEXP mat_f32_to_r_matrix(const core::DenseMatrix<float>& m) {
    cpp11::sexp out = alloc_matrix(REALSXP, m.nrow(), m.ncol());
    core::copy_to_col_major(m, REAL(out));
    return out;
}

SEXP mat_i32_to_r_matrix(const core::DenseMatrix<std::int32_t>& m) {
    cpp11::sexp out = alloc_matrix(INTSXP, m.nrow(), m.ncol());
    core::copy_to_col_major(m, INTEGER(out));
    return out;
}

SEXP counts_to_r_integers(const std::vector<std::uint32_t>& counts) {
    // Every count is checked before anything is allocated, so a too-large count raises its error
    // before any vector exists.
    for (const auto c : counts)
        if (c > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
            routine_error("count " + std::to_string(c) + " does not fit an R integer");
    cpp11::sexp out = new_int_vector(counts.size());
    int* dst = INTEGER(out);
    // The chunk number is ignored; each call writes only its own range [lo, hi), so chunks never
    // touch the same element.
    auto fill = [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) dst[i] = static_cast<int>(counts[i]);
    };
    // Small inputs are copied on the calling thread.
    if (counts.size() < kSerialBelow)
        fill(0, 0, counts.size());
    else
        core::parallel_chunks(counts.size(), kChunk, fill);
    return out;
}

SEXP mat_f32_to_r_vector(const core::DenseMatrix<float>& m) {
    // Column-major values with no dim attribute: a 3 x 2 matrix becomes a vector of length 6,
    // column 0 first.
    cpp11::sexp out = new_real_vector(m.nrow() * m.ncol());
    core::copy_to_col_major(m, REAL(out));
    return out;
}

template <class T>
core::DenseMatrix<T> columns_to_dense(const std::vector<std::vector<T>>& columns, std::size_t n, std::size_t d) {
    // Columns past d and entries past n are ignored; fewer of either is an internal fault.
    QV_CHECK(columns.size() >= d, "embedding has fewer columns than dimensions");
    core::DenseMatrix<T> out(n, d);
    for (std::size_t j = 0; j < d; ++j) {
        QV_CHECK(columns[j].size() >= n, "embedding column is shorter than the number of points");
        T* dst = out.mutable_col(j);
        for (std::size_t i = 0; i < n; ++i) dst[i] = columns[j][i];
    }
    return out;
}

template core::DenseMatrix<float> columns_to_dense(const std::vector<std::vector<float>>&, std::size_t, std::size_t);
template core::DenseMatrix<double> columns_to_dense(const std::vector<std::vector<double>>&, std::size_t,
                                                    std::size_t);

SEXP new_real_vector(std::size_t n) {
    return cpp11::safe[Rf_allocVector](REALSXP, static_cast<R_xlen_t>(n));
}

SEXP new_int_vector(std::size_t n) { return cpp11::safe[Rf_allocVector](INTSXP, static_cast<R_xlen_t>(n)); }

SEXP real_scalar(double v) { return cpp11::safe[Rf_ScalarReal](v); }

SEXP named_list(const std::vector<const char*>& names, const std::vector<SEXP>& values) {
    QV_CHECK(names.size() == values.size(), "list names and values differ in length");
    cpp11::sexp out = cpp11::safe[Rf_allocVector](VECSXP, static_cast<R_xlen_t>(values.size()));
    // The list stays protected while the names are made, since each Rf_mkCharCE can allocate.
    cpp11::sexp nms = cpp11::safe[Rf_allocVector](STRSXP, static_cast<R_xlen_t>(names.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        SET_VECTOR_ELT(out, static_cast<R_xlen_t>(i), values[i]);
        // Names are marked UTF-8 explicitly.
        SET_STRING_ELT(nms, static_cast<R_xlen_t>(i), cpp11::safe[Rf_mkCharCE](names[i], CE_UTF8));
    }
    Rf_setAttrib(out, R_NamesSymbol, nms);
    return out;
}

}  // namespace quorvex::r
