// Routine bodies: evoc.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_evoc(const RMatrix& embd, std::uint64_t n_neighbours, SEXP evoc_params, bool return_knn, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)n_neighbours;
    (void)evoc_params;
    (void)return_knn;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_evoc");
}

SEXP body_rs_evoc_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_neighbours, SEXP evoc_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)n_neighbours;
    (void)evoc_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_evoc_from_knn");
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_evoc(SEXP s_embd, SEXP s_n_neighbours, SEXP s_evoc_params, SEXP s_return_knn, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_evoc", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_neighbours = as_count(s_n_neighbours);
        const auto evoc_params = as_list(s_evoc_params);
        const auto return_knn = as_bool(s_return_knn);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_evoc(embd, n_neighbours, evoc_params, return_knn, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_evoc_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_neighbours, SEXP s_evoc_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_evoc_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_neighbours = as_count(s_n_neighbours);
        const auto evoc_params = as_list(s_evoc_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_evoc_from_knn(embd, knn_data, n_neighbours, evoc_params, seed, use_high_precision, verbose);
    });
}
