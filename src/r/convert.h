// Conversions of routine arguments from R values, with the messages R users
// see when an argument has the wrong type, length or value.
#pragma once

#include "r/frame.h"

#include <cstdint>
#include <string>

namespace quorvex::r {

// Printed name of an R value's storage type ("Doubles", "List", ...).
const char* rtype_name(SEXP x);

// A numeric matrix of doubles, read in place (column-major).
struct RMatrix {
    SEXP sexp = R_NilValue;
    std::size_t nrow = 0;
    std::size_t ncol = 0;
    const double* data = nullptr;
    bool present = true;  // false for a NULL nullable matrix
};

// A logical scalar that may be NULL or NA.
enum class LogicalRequest { Null, True, False, Na };

RMatrix as_matrix(SEXP x);                   // DM
RMatrix as_nullable_matrix(SEXP x);          // nDM
std::uint64_t as_count(SEXP x);              // C
double as_number(SEXP x);                    // N
bool as_bool(SEXP x);                        // B
LogicalRequest as_nullable_bool(SEXP x);     // nB
std::string as_string(SEXP x);               // S
SEXP as_list(SEXP x);                        // L (NULL reads as an empty list)
SEXP as_nullable_list(SEXP x);               // nL (NULL stays NULL)
SEXP as_int_vector(SEXP x);                  // IV
SEXP as_double_vector(SEXP x);               // DV

// Counts that index memory must fit a machine word.
std::size_t as_size(std::uint64_t count);

}  // namespace quorvex::r
