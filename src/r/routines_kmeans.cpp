// Routine bodies: kmeans.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_k_means(const RMatrix& data, std::uint64_t k, SEXP kmeans_params, std::uint64_t seed, bool verbose) {
    (void)data;
    (void)k;
    (void)kmeans_params;
    (void)seed;
    (void)verbose;
    not_built("rs_k_means");
}

SEXP body_rs_k_means_mini_batch(const RMatrix& data, std::uint64_t k, SEXP kmeans_params, std::uint64_t seed, bool verbose) {
    (void)data;
    (void)k;
    (void)kmeans_params;
    (void)seed;
    (void)verbose;
    not_built("rs_k_means_mini_batch");
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_k_means(SEXP s_data, SEXP s_k, SEXP s_kmeans_params, SEXP s_seed, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_k_means", [&]() -> SEXP {
        const auto data = as_matrix(s_data);
        const auto k = as_count(s_k);
        const auto kmeans_params = as_list(s_kmeans_params);
        const auto seed = as_count(s_seed);
        const auto verbose = as_bool(s_verbose);
        return body_rs_k_means(data, k, kmeans_params, seed, verbose);
    });
}

extern "C" SEXP wrap__rs_k_means_mini_batch(SEXP s_data, SEXP s_k, SEXP s_kmeans_params, SEXP s_seed, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_k_means_mini_batch", [&]() -> SEXP {
        const auto data = as_matrix(s_data);
        const auto k = as_count(s_k);
        const auto kmeans_params = as_list(s_kmeans_params);
        const auto seed = as_count(s_seed);
        const auto verbose = as_bool(s_verbose);
        return body_rs_k_means_mini_batch(data, k, kmeans_params, seed, verbose);
    });
}
