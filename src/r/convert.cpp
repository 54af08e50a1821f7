/*
 * Turns routine arguments from R values into native ones and, on a bad value, throws
 * ConversionError carrying the text the R user sees. Each reader runs its checks in its own fixed
 * order, and the first check that fails picks the message, so reordering checks changes what users
 * read. Matrices are not copied: an RMatrix points into R's storage and is usable only while that
 * R object stays alive.
 */
#include "r/convert.h"

#include <cmath>
#include <limits>

#include "core/format.h"

namespace quorvex::r {

namespace {

// Throws instead of calling Rf_error, so run in frame.h catches it, lets C++ destructors run, and
// only then raises the R error.
[[noreturn]] void conversion_error(std::string text) { throw ConversionError{std::move(text)}; }

// True only for a length-1 logical, integer, double or string holding NA; R_IsNA separates NA from
// other NaNs, so a plain NaN double does not count here.
bool is_na_scalar(SEXP x) {
    if (Rf_xlength(x) != 1) return false;
    switch (TYPEOF(x)) {
        case LGLSXP: return LOGICAL(x)[0] == NA_LOGICAL;
        case INTSXP: return INTEGER(x)[0] == NA_INTEGER;
        case REALSXP: return R_IsNA(REAL(x)[0]) != 0;
        case STRSXP: return STRING_ELT(x, 0) == NA_STRING;
        default: return false;
    }
}

// Zero length and length above one get different texts; c(1, 2) gives "Expected Scalar, got
// Doubles".
void check_scalar_length(SEXP x) {
    const R_xlen_t len = Rf_xlength(x);
    if (len == 0) conversion_error("Expected non zero length");
    if (len > 1) conversion_error(std::string("Expected Scalar, got ") + rtype_name(x));
}

}  // namespace

const char* rtype_name(SEXP x) {
    switch (TYPEOF(x)) {
        case NILSXP: return "Null";
        case SYMSXP: return "Symbol";
        case LISTSXP: return "Pairlist";
        case CLOSXP: return "Function";
        case ENVSXP: return "Environment";
        case PROMSXP: return "Promise";
        case LANGSXP: return "Language";
        case SPECIALSXP: return "Special";
        case BUILTINSXP: return "Builtin";
        case CHARSXP: return "Rstr";
        case LGLSXP: return "Logicals";
        case INTSXP: return "Integers";
        case REALSXP: return "Doubles";
        case CPLXSXP: return "Complexes";
        case STRSXP: return "Strings";
        case DOTSXP: return "Dot";
        case ANYSXP: return "Any";
        case VECSXP: return "List";
        case EXPRSXP: return "Expressions";
        case BCODESXP: return "Bytecode";
        case EXTPTRSXP: return "ExternalPtr";
        case WEAKREFSXP: return "WeakRef";
        case RAWSXP: return "Raw";
        case S4SXP: return "S4";
        default: return "Unknown";
    }
}

RMatrix as_matrix(SEXP x) {
    // The dim attribute is tested before the storage type, so a plain vector reports "Expected
    // Matrix" and an integer matrix "Type mismatch".
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2)
        conversion_error(std::string("Expected Matrix, got ") + rtype_name(x));
    if (TYPEOF(x) != REALSXP) conversion_error("Type mismatch");
    RMatrix m;
    m.sexp = x;
    // The dimensions are not compared with R's length here; view_r_matrix_f64 and
    // r_matrix_to_mat_f32 do that before reading data.
    m.nrow = static_cast<std::size_t>(INTEGER(dim)[0]);
    m.ncol = static_cast<std::size_t>(INTEGER(dim)[1]);
    m.data = REAL(x);
    return m;
}

RMatrix as_nullable_matrix(SEXP x) {
    // NULL yields zero dimensions, null data and present false; any other value must pass
    // as_matrix.
    if (x == R_NilValue) {
        RMatrix m;
        m.present = false;
        return m;
    }
    return as_matrix(x);
}

std::uint64_t as_count(SEXP x) {
    // Length comes before NA and NA before type, so list(1) reports "Expected Numeric, got List"
    // while NA_integer_ reports NA.
    check_scalar_length(x);
    if (is_na_scalar(x)) conversion_error("Must not be NA.");
    if (TYPEOF(x) == INTSXP) {
        const int v = INTEGER(x)[0];
        if (v < 0) conversion_error("The value is too big: " + std::to_string(v));
        return static_cast<std::uint64_t>(v);
    }
    if (TYPEOF(x) == REALSXP) {
        const double v = REAL(x)[0];
        const std::string prefix = "Failed to convert a float to a whole number: ";
        const std::string suffix = ". Actual value received: " + core::format_real(v);
        // 2^64, exact as a double; the largest double below it, 2^64 - 2048, already fits uint64,
        // so 2^64 itself is the only value clamped to the maximum instead of cast.
        constexpr double two64 = 18446744073709551616.0;
        // NaN is tested first because every comparison with it is false; after it, -1 gives
        // underflow, Inf or 1e20 overflow, 2.5 not a whole number, and 3.0 returns 3.
        if (std::isnan(v)) conversion_error(prefix + "not a whole number" + suffix);
        if (v < 0) conversion_error(prefix + "underflow" + suffix);
        if (v > two64) conversion_error(prefix + "overflow" + suffix);
        if (v != std::floor(v)) conversion_error(prefix + "not a whole number" + suffix);
        if (v == two64) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(v);
    }
    conversion_error(std::string("Expected Numeric, got ") + rtype_name(x));
}

double as_number(SEXP x) {
    check_scalar_length(x);
    if (is_na_scalar(x)) conversion_error("Must not be NA.");
    if (TYPEOF(x) == REALSXP) return REAL(x)[0];
    // Every int is exact as a double, so the widening loses nothing.
    if (TYPEOF(x) == INTSXP) return static_cast<double>(INTEGER(x)[0]);
    conversion_error(std::string("Expected Numeric, got ") + rtype_name(x));
}

bool as_bool(SEXP x) {
    // Unlike as_count, NA is tested before type and length, so NA_integer_ reports NA rather than
    // a type error, and a zero-length logical reaches check_scalar_length.
    if (is_na_scalar(x)) conversion_error("Must not be NA.");
    if (TYPEOF(x) != LGLSXP) conversion_error(std::string("Expected Logicals got ") + rtype_name(x));
    check_scalar_length(x);
    return LOGICAL(x)[0] != 0;
}

LogicalRequest as_nullable_bool(SEXP x) {
    // NULL and NA are answers here, not errors; only a non-logical or a logical whose length is
    // not one is refused.
    if (x == R_NilValue) return LogicalRequest::Null;
    if (TYPEOF(x) != LGLSXP) conversion_error(std::string("Expected Logicals got ") + rtype_name(x));
    check_scalar_length(x);
    const int v = LOGICAL(x)[0];
    if (v == NA_LOGICAL) return LogicalRequest::Na;
    return v != 0 ? LogicalRequest::True : LogicalRequest::False;
}

std::string as_string(SEXP x) {
    if (is_na_scalar(x) || (TYPEOF(x) == CHARSXP && x == NA_STRING)) conversion_error("Must not be NA.");
    // Symbols and single CHARSXPs give their text with no length check; only string vectors must
    // have length one.
    if (TYPEOF(x) == SYMSXP) return CHAR(PRINTNAME(x));
    if (TYPEOF(x) == CHARSXP) return CHAR(x);
    check_scalar_length(x);
    if (TYPEOF(x) == STRSXP) return CHAR(STRING_ELT(x, 0));
    conversion_error(std::string("Expected Strings got ") + rtype_name(x));
}

SEXP as_list(SEXP x) {
    // NULL passes through unchanged, so the caller sees R_NilValue rather than an empty list.
    if (x == R_NilValue || TYPEOF(x) == VECSXP) return x;
    conversion_error(std::string("Expected List got ") + rtype_name(x));
}

SEXP as_nullable_list(SEXP x) { return as_list(x); }

SEXP as_int_vector(SEXP x) {
    // Only the storage type is checked; any length, zero included, and NA elements pass.
    if (TYPEOF(x) != INTSXP) conversion_error(std::string("Expected Integers got ") + rtype_name(x));
    return x;
}

SEXP as_double_vector(SEXP x) {
    if (TYPEOF(x) != REALSXP) conversion_error(std::string("Expected Doubles got ") + rtype_name(x));
    return x;
}

std::size_t as_size(std::uint64_t count) {
    // Raises RoutineError rather than ConversionError; run turns both into an R error. It trips
    // only where size_t is narrower than 64 bits, e.g. 2^32 with a 32-bit size_t.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::size_t>::max()))
        routine_error("count " + std::to_string(count) + " is too large for this machine");
    return static_cast<std::size_t>(count);
}

}  // namespace quorvex::r
