// Routine bodies: pacmap.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_pacmap(const RMatrix& embd, std::uint64_t n_dim, SEXP pacmap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)n_dim;
    (void)pacmap_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_pacmap");
}

SEXP body_rs_pacmap_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, SEXP pacmap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)n_dim;
    (void)pacmap_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_pacmap_from_knn");
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_pacmap(SEXP s_embd, SEXP s_n_dim, SEXP s_pacmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_pacmap", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto pacmap_params = as_list(s_pacmap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_pacmap(embd, n_dim, pacmap_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_pacmap_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_pacmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_pacmap_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto pacmap_params = as_list(s_pacmap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_pacmap_from_knn(embd, knn_data, n_dim, pacmap_params, seed, use_high_precision, verbose);
    });
}
