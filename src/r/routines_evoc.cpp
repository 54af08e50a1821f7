// Routine bodies: evoc.
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/format.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "evoc/neighbour_step.h"
#include "evoc/pipeline.h"
#include "r/convert.h"
#include "r/knn_list.h"
#include "r/matrix.h"
#include "r/params.h"
#include "r/precision.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

// The EVoC keys of evoc_params, with their defaults.
template <class T>
evoc::EvocParams<T> parse_evoc_params(SEXP list, std::size_t n_neighbours) {
    // Each key that is present overrides the default already held in EvocParams. Absent keys keep
    // that default. n_neighbours comes from the routine argument, not from the list.
    const ParamMap map = param_map(list);
    evoc::EvocParams<T> p;
    p.n_neighbours = n_neighbours;
    if (auto v = param_real(map, "noise_level")) p.noise_level = static_cast<T>(*v);
    if (auto v = param_size(map, "n_epochs")) p.n_epochs = as_size(*v);
    if (auto v = param_size(map, "embedding_dim")) p.embedding_dim = as_size(*v);
    if (auto v = param_real(map, "neighbour_scale")) p.neighbour_scale = static_cast<T>(*v);
    if (auto v = param_logical(map, "symmetrise")) p.symmetrise = *v;
    if (auto v = param_size(map, "min_samples")) p.min_samples = as_size(*v);
    if (auto v = param_size(map, "base_min_cluster_size")) p.base_min_cluster_size = as_size(*v);
    if (auto v = param_size(map, "approx_n_clusters")) p.approx_n_clusters = as_size(*v);
    if (auto v = param_real(map, "min_similarity_threshold")) p.min_similarity_threshold = *v;
    if (auto v = param_size(map, "max_layers")) p.max_layers = as_size(*v);
    return p;
}

// Refusals before any work: they would otherwise fail late or silently.
template <class T>
void check_evoc_arguments(const core::DenseMatrix<T>& data, const evoc::EvocParams<T>& p) {
    // Empty data is refused first, so the checks below always see at least one row.
    const std::size_t n = data.nrow();
    if (n == 0) routine_error("embd has no rows: EVoC needs at least one sample.");
    // The scan runs column by column and stops at the first non-finite value in column-major
    // order. It reports 1-based positions, so 0-based cell (2, 1) is reported as row 3, column 2.
    for (std::size_t j = 0; j < data.ncol(); ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isfinite(static_cast<double>(data(i, j))))
                routine_error("embd must hold only finite values (row " + std::to_string(i + 1) + ", column " +
                              std::to_string(j + 1) + ").");
    // The dimension comes from n_neighbours as well as embedding_dim, so a zero result can come
    // from either setting.
    const std::size_t dim = evoc::evoc_embedding_dim(p.n_neighbours, p.embedding_dim);
    if (dim == 0) routine_error("embedding_dim must be at least 1.");
    // The product is formed in double so it cannot wrap around in size_t. For example, 100000 rows
    // times a dimension of 50000 gives 5e9 values, which is above the 2^32 limit and is refused.
    if (static_cast<double>(n) * static_cast<double>(dim) > 4294967296.0)
        routine_error("embedding_dim (" + std::to_string(dim) + ") is too large: the node embedding would hold " +
                      core::format_real(static_cast<double>(n) * static_cast<double>(dim)) + " values.");
    if (!std::isfinite(static_cast<double>(p.noise_level))) routine_error("noise_level must be a finite number.");
}

// The three-element result list.
template <class T>
SEXP evoc_result_to_r(const evoc::EvocResult<T>& res) {
    // Both output lists get one element per layer. Strengths are read at the same layer index l,
    // so membership_strengths must have at least as many layers as cluster_layers.
    const std::size_t layers = res.cluster_layers.size();
    cpp11::sexp labels = cpp11::safe[Rf_allocVector](VECSXP, static_cast<R_xlen_t>(layers));
    cpp11::sexp strengths = cpp11::safe[Rf_allocVector](VECSXP, static_cast<R_xlen_t>(layers));
    for (std::size_t l = 0; l < layers; ++l) {
        const auto& lab = res.cluster_layers[l];
        cpp11::sexp li = new_int_vector(lab.size());
        int* lp = INTEGER(li);
        // Labels are narrowed to R's 32-bit int.
        for (std::size_t i = 0; i < lab.size(); ++i) lp[i] = static_cast<int>(lab[i]);
        SET_VECTOR_ELT(labels, static_cast<R_xlen_t>(l), li);
        const auto& st = res.membership_strengths[l];
        cpp11::sexp sv = new_real_vector(st.size());
        double* sp = REAL(sv);
        for (std::size_t i = 0; i < st.size(); ++i) sp[i] = static_cast<double>(st[i]);
        SET_VECTOR_ELT(strengths, static_cast<R_xlen_t>(l), sv);
    }
    // Persistence scores form one flat vector. They are not split per layer.
    cpp11::sexp scores = new_real_vector(res.persistence_scores.size());
    std::copy(res.persistence_scores.begin(), res.persistence_scores.end(), REAL(scores));
    return named_list({"cluster_layers", "membership_strengths", "persistence_scores"}, {labels, strengths, scores});
}

// Steps run in a fixed order: parse both parameter sets from the same list, validate, obtain the
// kNN graph (given or searched), fit, then convert to R. Validation runs before any search, so bad
// input never pays for a neighbour search.
template <class T>
SEXP run_evoc(const core::DenseMatrix<T>& data, bool from_knn, SEXP knn_data, std::uint64_t n_neighbours,
              bool return_knn, SEXP evoc_params, std::uint64_t seed, std::uint64_t verbose) {
    const std::size_t n = data.nrow();
    // The kNN search settings and the EVoC settings are both read from the one evoc_params list.
    const KnnParams<T> knn_params = parse_knn_params<T>(evoc_params);
    const evoc::EvocParams<T> params = parse_evoc_params<T>(evoc_params, as_size(n_neighbours));
    // If knn_method is absent, the search uses "kmknn".
    const std::string method = param_string(param_map(evoc_params), "knn_method").value_or("kmknn");
    check_evoc_arguments(data, params);
    // Progress lines are printed only for verbose 1 or 2. The pipeline's own level is clamped to
    // 3, so verbose 7 reaches it as 3.
    const bool talk = verbose == 1 || verbose == 2;
    const std::size_t v = verbose > 3 ? 3 : static_cast<std::size_t>(verbose);

    // This clock starts before the kNN stage and is handed to fit_evoc, so the timing it carries
    // covers the search too.
    const core::StageClock start;
    std::vector<std::vector<std::size_t>> indices;
    std::vector<std::vector<T>> distances;
    if (from_knn) {
        if (talk) core::log_line("Using precomputed kNN graph...");
        // The list is checked against the row count of embd. n_neighbours is not range-checked on
        // this path.
        core::KnnResult<T> knn = knn_from_r_list_checked<T>(knn_data, n);
        indices = std::move(knn.indices);
        distances = std::move(*knn.dist);
    } else {
        // The valid range is 1..n-1. With 10 rows, n_neighbours = 10 is refused and 9 is accepted.
        if (n_neighbours < 1 || n_neighbours >= n)
            routine_error("n_neighbours must lie in 1.." + std::to_string(n - 1) + " for " + std::to_string(n) +
                          " rows of embd (got " + std::to_string(n_neighbours) + ").");
        if (talk) core::log_line("Running approximate nearest neighbour search using " + method + "...");
        const core::StageClock search;
        auto found = evoc::evoc_nearest_neighbours(data, as_size(n_neighbours), method, knn_params, seed, v);
        // A failed search becomes an R error carrying the search's own message.
        if (!found.ok()) routine_error(found.error().display());
        auto lists = std::move(found).value();
        indices = std::move(lists.indices);
        distances = std::move(lists.distances);
        if (talk) core::log_line("kNN search done in " + search.elapsed() + ".");
    }
    // Indices and distances are moved into the fit. Any kNN lists the caller gets back come from
    // res, not from these locals.
    evoc::EvocResult<T> res = evoc::fit_evoc(data, std::move(indices), std::move(distances), params, seed, v, start);
    cpp11::sexp evoc_res = evoc_result_to_r(res);
    // The kNN variant returns the three-element list directly. The search variant wraps it with a
    // knn entry.
    if (from_knn) return evoc_res;
    cpp11::sexp knn_out = R_NilValue;
    // knn stays NULL unless asked for. Returned distances are always narrowed to float, whatever
    // precision T is.
    if (return_knn) {
        core::KnnResult<float> flat;
        flat.indices = std::move(res.knn_indices);
        std::vector<std::vector<float>> d32(res.knn_distances.size());
        for (std::size_t i = 0; i < d32.size(); ++i)
            d32[i].assign(res.knn_distances[i].begin(), res.knn_distances[i].end());
        flat.dist = std::move(d32);
        knn_out = knn_result_to_r_list(flat, as_size(n_neighbours));
    }
    return named_list({"evoc_res", "knn"}, {evoc_res, knn_out});
}

// Precision is chosen from the row count. The 64-bit path uses view_r_matrix_f64, while the 32-bit
// path converts the matrix to float.
SEXP body_rs_evoc(const RMatrix& embd, std::uint64_t n_neighbours, SEXP evoc_params, bool return_knn, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high)
        return run_evoc<double>(view_r_matrix_f64(embd), false, R_NilValue, n_neighbours, return_knn, evoc_params, seed,
                                verbose);
    return run_evoc<float>(r_matrix_to_mat_f32(embd), false, R_NilValue, n_neighbours, return_knn, evoc_params, seed, verbose);
}

// This path never returns the kNN lists: return_knn is fixed to false.
SEXP body_rs_evoc_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_neighbours, SEXP evoc_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high)
        return run_evoc<double>(view_r_matrix_f64(embd), true, knn_data, n_neighbours, false, evoc_params, seed, verbose);
    return run_evoc<float>(r_matrix_to_mat_f32(embd), true, knn_data, n_neighbours, false, evoc_params, seed, verbose);
}

}  // namespace
}  // namespace quorvex::r

// All conversions run inside the lambda handed to run with the routine name, in argument order,
// before the body is called.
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

// Unlike rs_evoc, this wrapper reads knn_data and has no return_knn argument.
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
