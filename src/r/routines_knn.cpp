// Routine bodies: knn.
#include <string>

#include "ann/dispatch.h"
#include "core/embedding_error.h"
#include "r/convert.h"
#include "r/frame.h"
#include "r/knn_list.h"
#include "r/matrix.h"
#include "r/params.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {


// The data is always converted to float, since this routine has no precision choice.
SEXP body_rs_approx_nearest_neighbours(const RMatrix& data, std::uint64_t k, const std::string& ann_method,
                                       SEXP ann_params, std::uint64_t seed, std::uint64_t verbose) {
    const core::DenseMatrix<float> mat = r_matrix_to_mat_f32(data);
    // The check below lets k = 0 through even for an empty matrix. With n = 10, k = 10 is refused
    // and k = 9 is accepted.
    const std::size_t n = mat.nrow();
    // every sample has n - 1 other samples: refuse more, so `indices` always
    // holds n * k entries
    if (k > 0 && k >= n)
        routine_error("k (" + std::to_string(k) + ") must be less than the number of samples (" +
                      std::to_string(n) + ").");
    // With fewer than 5001 rows, a ball-tree budget of 0.25 or less is raised to 0.5. For n =
    // 3000, a budget of 0.2 becomes 0.5, while n = 6000 keeps 0.2.
    ann::KnnParams<float> params = parse_knn_params<float>(ann_params);
    // small data: the ball tree examines at least half of the points
    if (n < 5001 && params.bt_budget <= 0.25f) params.bt_budget = 0.5f;

    auto result = ann::search_nearest_neighbours<float>(mat, static_cast<std::size_t>(k), ann_method, params, seed,
                                                        static_cast<std::size_t>(verbose));
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    // k is passed again so the flat lists can be laid out as n rows of k entries.
    return knn_result_to_r_list(result.value(), static_cast<std::size_t>(k));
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
