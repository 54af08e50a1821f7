// Routine bodies: knn.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_approx_nearest_neighbours(const RMatrix& data, std::uint64_t k, const std::string& ann_method, SEXP ann_params, std::uint64_t seed, std::uint64_t verbose) {
    (void)data;
    (void)k;
    (void)ann_method;
    (void)ann_params;
    (void)seed;
    (void)verbose;
    not_built("rs_approx_nearest_neighbours");
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_approx_nearest_neighbours(SEXP s_data, SEXP s_k, SEXP s_ann_method, SEXP s_ann_params, SEXP s_seed, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_approx_nearest_neighbours", [&]() -> SEXP {
        const auto data = as_matrix(s_data);
        const auto k = as_count(s_k);
        const auto ann_method = as_string(s_ann_method);
        const auto ann_params = as_list(s_ann_params);
        const auto seed = as_count(s_seed);
        const auto verbose = as_count(s_verbose);
        return body_rs_approx_nearest_neighbours(data, k, ann_method, ann_params, seed, verbose);
    });
}
