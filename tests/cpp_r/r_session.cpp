/*
 * Runs an embedded R interpreter for the tests. start_r initialises it once with command-line
 * style arguments, and set_doubles binds a C++ vector to a name in R's global environment.
 * eval_doubles parses and runs R code there and returns the last value as doubles. R objects made
 * here are protected only while each function uses them.
 */
#include "r_session.h"

#include <cstdlib>
#include <stdexcept>

#define R_NO_REMAP
#include <Rembedded.h>
#define CSTACK_DEFNS
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

namespace rtest {

void start_r() {
    static bool started = false;
    if (started) return;
#ifdef QUORVEX_R_HOME
    // The final 0 keeps an R_HOME already set in the environment, so the compiled-in path applies
    // only when none is set.
    setenv("R_HOME", QUORVEX_R_HOME, 0);
#endif
    char arg0[] = "R";
    char arg1[] = "--vanilla";
    char arg2[] = "--silent";
    char arg3[] = "--no-echo";
    char* argv[] = {arg0, arg1, arg2, arg3};
    Rf_initEmbeddedR(4, argv);
    // The all-ones limit turns off R's C stack-depth check.
    R_CStackLimit = static_cast<uintptr_t>(-1);
    started = true;
}

void set_doubles(const std::string& name, const std::vector<double>& values) {
    // The vector stays protected while Rf_install and Rf_defineVar may allocate. After binding,
    // the global environment keeps it alive.
    SEXP v = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) REAL(v)[i] = values[i];
    Rf_defineVar(Rf_install(name.c_str()), v, R_GlobalEnv);
    UNPROTECT(1);
}

std::vector<double> eval_doubles(const std::string& code) {
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(code.c_str()));
    SEXP exprs = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    if (status != PARSE_OK) {
        UNPROTECT(2);
        throw std::runtime_error("R could not parse: " + code);
    }
    SEXP value = R_NilValue;
    int n_protect = 2;
    // Expressions run in order and only the last value is kept.
    for (R_xlen_t i = 0; i < Rf_xlength(exprs); ++i) {
        int error = 0;
        value = R_tryEval(VECTOR_ELT(exprs, i), R_GlobalEnv, &error);
        if (error) {
            UNPROTECT(n_protect);
            throw std::runtime_error("R failed on: " + code + " (" + R_curErrorBuf() + ")");
        }
    }
    PROTECT(value);
    ++n_protect;
    // Logical and integer results become doubles here, so TRUE reads as 1.
    SEXP real = PROTECT(Rf_coerceVector(value, REALSXP));
    ++n_protect;
    std::vector<double> out(static_cast<std::size_t>(Rf_xlength(real)));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = REAL(real)[i];
    UNPROTECT(n_protect);
    return out;
}

double eval_double(const std::string& code) {
    const std::vector<double> v = eval_doubles(code);
    if (v.size() != 1) throw std::runtime_error("R gave " + std::to_string(v.size()) + " values for: " + code);
    return v[0];
}

}  // namespace rtest
