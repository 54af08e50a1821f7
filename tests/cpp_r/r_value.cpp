/*
 * Holds R objects for the glue tests. RValue preserves an object from R's collector for its
 * lifetime and releases it on destruction. eval_r parses and evaluates code in the global
 * environment and wraps the last value in an RValue.
 */
#include "r_value.h"

#include <stdexcept>

#include <R_ext/Parse.h>

namespace rtest {

RValue::RValue(SEXP s) : s_(s) {
    if (s_ != nullptr) R_PreserveObject(s_);
}

RValue::~RValue() {
    if (s_ != nullptr) R_ReleaseObject(s_);
}

RValue eval_r(const std::string& code) {
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(code.c_str()));
    SEXP exprs = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    if (status != PARSE_OK) {
        UNPROTECT(2);
        throw std::runtime_error("R could not parse: " + code);
    }
    SEXP value = R_NilValue;
    for (R_xlen_t i = 0; i < Rf_xlength(exprs); ++i) {
        int error = 0;
        value = R_tryEval(VECTOR_ELT(exprs, i), R_GlobalEnv, &error);
        if (error) {
            UNPROTECT(2);
            throw std::runtime_error("R failed on: " + code);
        }
    }
    // Wrapping comes before UNPROTECT(2), so the value is already preserved when the parse objects
    // lose their protection.
    RValue out(value);
    UNPROTECT(2);
    return out;
}

void define_r(const std::string& name, SEXP value) { Rf_defineVar(Rf_install(name.c_str()), value, R_GlobalEnv); }

}  // namespace rtest
