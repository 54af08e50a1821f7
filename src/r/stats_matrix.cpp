/*
 * Wraps R matrices for the statistics code without copying their doubles: r_matrix_view checks an
 * R double vector's dims against its length and returns a view over R's own storage,
 * r_matrix_with_dimnames adds name-to-position maps built by names_to_index_map, and
 * r_logical_matrix_columns copies a logical matrix out column by column. Malformed input stops
 * with QV_CHECK rather than returning an error.
 */
#include "r/stats_matrix.h"

#include <limits>

#include "core/fault.h"
#include "r/stats_convert.h"

namespace quorvex::r::stats {

core::DenseMatrix<double> r_matrix_view(SEXP value) {
    QV_CHECK(value != nullptr && TYPEOF(value) == REALSXP, "expected an R double matrix");
    const std::size_t len = static_cast<std::size_t>(Rf_xlength(value));
    SEXP dim = Rf_getAttrib(value, R_DimSymbol);
    // Without a dim attribute the whole vector is one column, so a length of 5 gives a 5 x 1 view.
    std::size_t nrow = len;
    std::size_t ncol = 1;
    // R's row and column counts: the first two dims (a 1-d array is one column)
    if (TYPEOF(dim) == INTSXP && Rf_xlength(dim) >= 1) {
        const R_xlen_t n_dim = Rf_xlength(dim);
        QV_CHECK(INTEGER(dim)[0] >= 0 && (n_dim < 2 || INTEGER(dim)[1] >= 0), "assertion failed: size == Some(len)");
        nrow = static_cast<std::size_t>(INTEGER(dim)[0]);
        ncol = n_dim < 2 ? 1 : static_cast<std::size_t>(INTEGER(dim)[1]);
    }
    // Checks that nrow * ncol cannot overflow before the product is compared with the length; for
    // dims 3 x 4 the product 12 must equal the vector's length, so a length of 10 fails.
    QV_CHECK(ncol == 0 || nrow <= std::numeric_limits<std::size_t>::max() / ncol,
             "assertion failed: size == Some(len)");
    QV_CHECK(nrow * ncol == len, "assertion failed: size == Some(len)");
    return core::DenseMatrix<double>::view(REAL(value), nrow, ncol, 1, nrow);
}

std::map<std::string, std::size_t> names_to_index_map(const std::vector<std::string>& names) {
    std::map<std::string, std::size_t> out;
    for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = i;  // later positions win
    return out;
}

NamedMatrixView r_matrix_with_dimnames(SEXP value) {
    SEXP dimnames = Rf_getAttrib(value, R_DimNamesSymbol);
    // Column names are checked and mapped before row names, so a matrix missing both reports the
    // column message.
    QV_CHECK(TYPEOF(dimnames) == VECSXP && Rf_xlength(dimnames) >= 2, "the matrix has no dimnames");
    SEXP col_names = VECTOR_ELT(dimnames, 1);
    QV_CHECK(TYPEOF(col_names) == STRSXP, "the matrix has no column names");
    NamedMatrixView out;
    out.col_index = names_to_index_map(strings_to_vec(col_names));
    SEXP row_names = VECTOR_ELT(dimnames, 0);
    QV_CHECK(TYPEOF(row_names) == STRSXP, "the matrix has no row names");
    out.row_index = names_to_index_map(strings_to_vec(row_names));
    out.view = r_matrix_view(value);
    return out;
}

std::vector<std::vector<bool>> r_logical_matrix_columns(SEXP value) {
    SEXP dim = Rf_getAttrib(value, R_DimSymbol);
    QV_CHECK(TYPEOF(dim) == INTSXP && Rf_xlength(dim) >= 2, "the logical matrix has no dimensions");
    QV_CHECK(TYPEOF(value) == LGLSXP, "expected an R logical matrix");
    QV_CHECK(INTEGER(dim)[0] >= 0 && INTEGER(dim)[1] >= 0, "the logical matrix has negative dimensions");
    const std::size_t nrow = static_cast<std::size_t>(INTEGER(dim)[0]);
    const std::size_t ncol = static_cast<std::size_t>(INTEGER(dim)[1]);
    // Division keeps the size check from overflowing: dims 3 x 4 need at least 12 elements, and a
    // length of 11 fails because 11 / 4 = 2 is below 3; elements past nrow * ncol are ignored.
    QV_CHECK(ncol == 0 || nrow <= static_cast<std::size_t>(Rf_xlength(value)) / ncol,
             "the logical matrix is shorter than its dimensions");
    const int* data = LOGICAL(value);
    std::vector<std::vector<bool>> out(ncol, std::vector<bool>(nrow));
    for (std::size_t j = 0; j < ncol; ++j)
        for (std::size_t i = 0; i < nrow; ++i) out[j][i] = data[i + j * nrow] != 0;
    return out;
}

}  // namespace quorvex::r::stats
