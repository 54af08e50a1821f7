// Driver of bench/stats_glue.R: an embedded R session builds a named double
// vector of n names, and the statistics glue's named_numeric_vector copies
// the names serially (on R's thread) and in parallel (pool of t workers).
// The names are <prefix><i>. Prints one line per run:
// "mode,threads,n,name_length,seconds,equal", best of `reps`; mode "gather"
// is the part done on R's thread in both (the element pointers alone).
//
//   stats_glue <n> <prefix> <reps> <threads...>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_io.h"
#include "core/parallel.h"
#include "r/stats_convert.h"

#include <Rembedded.h>
#define CSTACK_DEFNS
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

using namespace quorvex;
using bench::now;

namespace {

SEXP eval(const std::string& code) {
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(code.c_str()));
    SEXP exprs = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    SEXP value = R_NilValue;
    for (R_xlen_t i = 0; i < Rf_xlength(exprs); ++i) {
        int error = 0;
        value = R_tryEval(VECTOR_ELT(exprs, i), R_GlobalEnv, &error);
        if (error) std::exit(2);
    }
    UNPROTECT(2);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 1;
    const long n = std::atol(argv[1]);
    const std::string prefix = argv[2];
    const int reps = std::atoi(argv[3]);
    char a0[] = "R", a1[] = "--vanilla", a2[] = "--silent", a3[] = "--no-echo";
    char* rargv[] = {a0, a1, a2, a3};
    Rf_initEmbeddedR(4, rargv);
    R_CStackLimit = static_cast<uintptr_t>(-1);
    SEXP x = PROTECT(eval("x <- as.numeric(seq_len(" + std::to_string(n) + ")); names(x) <- paste0('" + prefix + "', seq_len(" +
                          std::to_string(n) + ")); x"));
    SEXP names = Rf_getAttrib(x, R_NamesSymbol);
    const auto reference = r::stats::copy_strings(names, static_cast<std::size_t>(-1));

    auto best = [&](auto&& run) {
        double t = 1e300;
        bool equal = true;
        for (int r = 0; r < reps; ++r) {
            const double t0 = now();
            const auto got = run();
            t = std::min(t, now() - t0);
            equal = equal && got == reference;
        }
        return std::make_pair(t, equal);
    };
    const int len = static_cast<int>(reference.back().size());
    double gather = 1e300;
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        const auto views = r::stats::strings_to_views(names);
        gather = std::min(gather, now() - t0 + 0.0 * static_cast<double>(views.size()));
    }
    std::printf("gather,1,%ld,%d,%.4f,1\n", n, len, gather);
    const auto serial = best([&] { return r::stats::copy_strings(names, static_cast<std::size_t>(-1)); });
    std::printf("serial,1,%ld,%d,%.4f,%d\n", n, len, serial.first, serial.second ? 1 : 0);
    for (int a = 4; a < argc; ++a) {
        const std::size_t threads = static_cast<std::size_t>(std::atol(argv[a]));
        core::set_num_threads(threads);
        const auto par = best([&] { return r::stats::named_numeric_vector(x).value().first; });
        std::printf("parallel,%zu,%ld,%d,%.4f,%d\n", threads, n, len, par.first, par.second ? 1 : 0);
    }
    UNPROTECT(1);
    Rf_endEmbeddedR(0);
    return 0;
}
