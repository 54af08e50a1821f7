// Routine bodies: umap.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_umap(const RMatrix& embd, std::uint64_t n_dim, double min_dist, double spread, std::uint64_t k, SEXP umap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)n_dim;
    (void)min_dist;
    (void)spread;
    (void)k;
    (void)umap_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_umap");
}

SEXP body_rs_umap_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, double min_dist, double spread, std::uint64_t k, SEXP umap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)n_dim;
    (void)min_dist;
    (void)spread;
    (void)k;
    (void)umap_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_umap_from_knn");
}

SEXP body_rs_densmap(const RMatrix& embd, std::uint64_t n_dim, double min_dist, double spread, std::uint64_t k, SEXP densmap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)n_dim;
    (void)min_dist;
    (void)spread;
    (void)k;
    (void)densmap_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_densmap");
}

SEXP body_rs_densmap_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, double min_dist, double spread, std::uint64_t k, SEXP densmap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    (void)embd;
    (void)knn_data;
    (void)n_dim;
    (void)min_dist;
    (void)spread;
    (void)k;
    (void)densmap_params;
    (void)seed;
    (void)use_high_precision;
    (void)verbose;
    not_built("rs_densmap_from_knn");
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_umap(SEXP s_embd, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_umap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_umap", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto min_dist = as_number(s_min_dist);
        const auto spread = as_number(s_spread);
        const auto k = as_count(s_k);
        const auto umap_params = as_list(s_umap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_umap(embd, n_dim, min_dist, spread, k, umap_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_umap_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_umap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_umap_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto min_dist = as_number(s_min_dist);
        const auto spread = as_number(s_spread);
        const auto k = as_count(s_k);
        const auto umap_params = as_list(s_umap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_umap_from_knn(embd, knn_data, n_dim, min_dist, spread, k, umap_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_densmap(SEXP s_embd, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_densmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_densmap", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto min_dist = as_number(s_min_dist);
        const auto spread = as_number(s_spread);
        const auto k = as_count(s_k);
        const auto densmap_params = as_list(s_densmap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_densmap(embd, n_dim, min_dist, spread, k, densmap_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_densmap_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_densmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_densmap_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto min_dist = as_number(s_min_dist);
        const auto spread = as_number(s_spread);
        const auto k = as_count(s_k);
        const auto densmap_params = as_list(s_densmap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_densmap_from_knn(embd, knn_data, n_dim, min_dist, spread, k, densmap_params, seed, use_high_precision, verbose);
    });
}
