// Routine bodies: kmeans.
#include "r/convert.h"
#include "r/frame.h"
#include "r/matrix.h"
#include "r/params.h"
#include "r/routines.h"

#include <cpp11/sexp.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cluster/kmeans.h"
#include "cluster/kmeans_utils.h"
#include "cluster/minibatch.h"
#include "core/ann_error.h"
#include "core/log.h"

namespace quorvex::r {
namespace {

// The settings read from `kmeans_params`.
struct KMeansParams {
    // Each default applies unless the parameter list names the key.
    std::string metric = "euclidean";
    std::string init = "parallel";
    std::uint64_t max_iters = 100;
    std::uint64_t batch_size = 4096;
    double drift_threshold = 1e-4;
    double lr_alpha = 1.0;
    // An empty optional means no preference was given. assignment_from maps that case to automatic
    // selection.
    std::optional<bool> use_hamerly;
    std::optional<bool> use_gemm;
};

// The two logical flags are copied whether or not they are present, so an absent key stays empty
// rather than false.
KMeansParams parse_kmeans_params(SEXP list) {
    const ParamMap map = param_map(list);
    KMeansParams p;
    if (auto v = param_string(map, "metric")) p.metric = *v;
    if (auto v = param_string(map, "init")) p.init = *v;
    if (auto v = param_size(map, "max_iters")) p.max_iters = *v;
    if (auto v = param_size(map, "batch_size")) p.batch_size = *v;
    if (auto v = param_real(map, "drift_threshold")) p.drift_threshold = *v;
    if (auto v = param_real(map, "lr_alpha")) p.lr_alpha = *v;
    p.use_hamerly = param_logical(map, "use_hamerly");
    p.use_gemm = param_logical(map, "use_gemm");
    return p;
}

// The mapping is: both unset gives Auto. Only hamerly set gives HamerlySimd if true, DirectSimd if
// false. Only gemm set gives Gemm if true, DirectSimd if false. With both set: true/true gives
// HamerlyGemm, true/false HamerlySimd, false/true Gemm, false/false DirectSimd.
cluster::KMeansAssignment assignment_from(const std::optional<bool>& hamerly, const std::optional<bool>& gemm) {
    using A = cluster::KMeansAssignment;
    if (!hamerly && !gemm) return A::Auto;
    if (!gemm) return *hamerly ? A::HamerlySimd : A::DirectSimd;
    if (!hamerly) return *gemm ? A::Gemm : A::DirectSimd;
    if (*hamerly) return *gemm ? A::HamerlyGemm : A::HamerlySimd;
    return *gemm ? A::Gemm : A::DirectSimd;
}

// Refuses what no k-means run can serve, with R errors.
void check_kmeans_input(const core::DenseMatrix<float>& x, std::uint64_t k) {
    // The checks run in order: k, rows, columns, then values. An empty matrix therefore reports
    // its emptiness, not a value problem.
    if (k == 0) routine_error("k must be at least 1.");
    if (x.nrow() == 0) routine_error("data has no rows.");
    if (x.ncol() == 0) routine_error("data has no columns.");
    // The first non-finite value in column-major order is reported with 1-based row and column
    // numbers.
    for (std::size_t j = 0; j < x.ncol(); ++j) {
        const float* col = x.col(j);
        for (std::size_t i = 0; i < x.nrow(); ++i)
            if (!std::isfinite(col[i]))
                routine_error("data must hold finite values (NA, NaN or infinite value in row " +
                              std::to_string(i + 1) + ", column " + std::to_string(j + 1) + ").");
    }
}

// Centroids become an R matrix and labels become R ints. The two are returned as a named pair.
SEXP kmeans_result(const core::DenseMatrix<float>& centroids, const std::vector<cluster::Label>& labels) {
    cpp11::sexp c = mat_f32_to_r_matrix(centroids);
    cpp11::sexp a = new_int_vector(labels.size());
    int* dst = INTEGER(a);
    for (std::size_t i = 0; i < labels.size(); ++i) dst[i] = static_cast<int>(labels[i]);
    return named_list({"centroids", "assignments"}, {c, a});
}

// The fit works on a flat row-major copy described by d and n, not on the column-major matrix.
SEXP body_rs_k_means(const RMatrix& data, std::uint64_t k, SEXP kmeans_params, std::uint64_t seed, bool verbose) {
    const KMeansParams params = parse_kmeans_params(kmeans_params);
    const core::DenseMatrix<float> x = r_matrix_to_mat_f32(data);
    check_kmeans_input(x, k);
    const std::size_t n = x.nrow(), d = x.ncol();
    cluster::KMeansConfig config;
    config.max_iters = params.max_iters;
    config.assignment = assignment_from(params.use_hamerly, params.use_gemm);
    config.init = cluster::parse_kmeans_init(params.init);
    // Rebalancing is always off for this routine, whatever the parameter list says.
    config.rebalance = false;
    const std::vector<float> rows = x.to_row_major();
    // An unknown metric name does not raise an error. It logs a line and falls back to squared
    // Euclidean.
    auto metric = core::parse_distance_metric(params.metric);
    if (!metric) {
        core::log_line("Unknown string provided (" + params.metric + "). Defaulting to Squared Euclidean");
        metric = core::DistanceMetric::SquaredEuclidean;
    }
    // Row and centroid norms are computed only for cosine. Other metrics receive empty vectors.
    const bool cosine = *metric == core::DistanceMetric::Cosine;
    const std::vector<float> row_norms = cosine ? cluster::compute_l2_norms(rows, d, n) : std::vector<float>{};
    // The fit returns flat centroids, k * d values. Labels are computed afterwards by a separate
    // assignment pass over every row.
    auto fit = cluster::fit_kmeans(rows, d, n, static_cast<std::size_t>(k), *metric, config, seed, verbose);
    if (!fit.ok()) routine_error(core::ann_error_display(fit.error()));
    const std::vector<float>& centroids = fit.value();
    const std::vector<float> centroid_norms =
        cosine ? cluster::compute_l2_norms(centroids, d, static_cast<std::size_t>(k)) : std::vector<float>{};
    const std::vector<cluster::Label> labels = cluster::assign_to_centroids(
        rows, row_norms, d, n, centroids, centroid_norms, static_cast<std::size_t>(k), *metric);
    return kmeans_result(cluster::centroid_matrix(centroids, static_cast<std::size_t>(k), d), labels);
}

// This path passes the metric as a string and leaves the fallback to the callee. It reads neither
// init nor use_hamerly/use_gemm. Drift and learning rate are narrowed to float.
SEXP body_rs_k_means_mini_batch(const RMatrix& data, std::uint64_t k, SEXP kmeans_params, std::uint64_t seed,
                                bool verbose) {
    const KMeansParams params = parse_kmeans_params(kmeans_params);
    const core::DenseMatrix<float> x = r_matrix_to_mat_f32(data);
    check_kmeans_input(x, k);
    auto fit = cluster::fit_minibatch_kmeans(x, params.metric, static_cast<std::size_t>(k), params.max_iters,
                                             static_cast<std::size_t>(params.batch_size),
                                             static_cast<float>(params.drift_threshold),
                                             static_cast<float>(params.lr_alpha), seed, verbose);
    if (!fit.ok()) routine_error(core::ann_error_display(fit.error()));
    return kmeans_result(fit.value().centroids, fit.value().labels);
}

}  // namespace
}  // namespace quorvex::r

// verbose is a logical here, while most routines take it as a count.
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
