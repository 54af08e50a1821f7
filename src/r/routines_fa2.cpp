// Routine bodies: fa2.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_forceatlas2(const RMatrix& embd, std::uint64_t k, SEXP fa2_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)k;
    (void)fa2_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_forceatlas2");
}

SEXP body_rs_forceatlas2_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t k, SEXP fa2_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)k;
    (void)fa2_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_forceatlas2_from_knn");
}

SEXP body_rs_forceatlas2_from_graph(SEXP from, SEXP to, SEXP weight, std::uint64_t n, const RMatrix& init, SEXP fa2_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)from;
    (void)to;
    (void)weight;
    (void)n;
    (void)init;
    (void)fa2_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_forceatlas2_from_graph");
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_forceatlas2(SEXP s_embd, SEXP s_k, SEXP s_fa2_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_forceatlas2", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto k = as_count(s_k);
        const auto fa2_params = as_list(s_fa2_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_forceatlas2(embd, k, fa2_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_forceatlas2_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_k, SEXP s_fa2_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_forceatlas2_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto k = as_count(s_k);
        const auto fa2_params = as_list(s_fa2_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_forceatlas2_from_knn(embd, knn_data, k, fa2_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_forceatlas2_from_graph(SEXP s_from, SEXP s_to, SEXP s_weight, SEXP s_n, SEXP s_init, SEXP s_fa2_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_forceatlas2_from_graph", [&]() -> SEXP {
        const auto from = as_int_vector(s_from);
        const auto to = as_int_vector(s_to);
        const auto weight = as_double_vector(s_weight);
        const auto n = as_count(s_n);
        const auto init = as_nullable_matrix(s_init);
        const auto fa2_params = as_list(s_fa2_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_forceatlas2_from_graph(from, to, weight, n, init, fa2_params, seed, use_high_precision, verbose);
    });
}
