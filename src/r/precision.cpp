#include "r/precision.h"

#include <cpp11/sexp.hpp>

namespace quorvex::r {

namespace {
void r_warning(const char* text) {
    cpp11::sexp msg = cpp11::safe[Rf_mkString](text);
    cpp11::sexp call = cpp11::safe[Rf_lang2](cpp11::safe[Rf_install]("warning"), msg);
    // base::warning, whatever the user's workspace defines; evaluated under
    // the caller's handlers, so suppressWarnings() and withCallingHandlers()
    // see it; an error made of it (options(warn = 2)) unwinds through the
    // frame like any other R error.
    cpp11::safe[Rf_eval](call, R_BaseNamespace);
}
}  // namespace

bool choose_high_precision(LogicalRequest request, std::size_t rows) {
    switch (request) {
        case LogicalRequest::Null: return rows > 100000;
        case LogicalRequest::Na:
            r_warning("'use_high_precision' is NA. Function will assume 'TRUE'.");
            return true;
        case LogicalRequest::True: return true;
        case LogicalRequest::False: return false;
    }
    return true;
}

void print_console_line(const std::string& text) {
    Rprintf("%s", text.c_str());
    Rprintf("%s", "\n");
}

void report_precision(bool high, std::uint64_t verbose) {
    if (verbose != 2) return;
    print_console_line(high ? "Higher precision (fp64) path chosen." : "Lower precision (fp32) path chosen.");
}

}  // namespace quorvex::r
