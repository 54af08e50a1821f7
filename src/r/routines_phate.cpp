// Routine bodies: phate and diffusion maps.
#include <optional>
#include <string>
#include <type_traits>

#include "core/embedding_error.h"
#include "core/fault.h"
#include "diffusion/dm_driver.h"
#include "diffusion/phate_driver.h"
#include "graph/kernel_graph.h"
#include "r/convert.h"
#include "r/frame.h"
#include "r/knn_list.h"
#include "r/matrix.h"
#include "r/params.h"
#include "r/precision.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

// The PHATE record from phate_params and the routine arguments.
template <class T>
diffusion::PhateParams<T> parse_phate_params(SEXP list, std::uint64_t n_dim, std::uint64_t k) {
    diffusion::PhateParams<T> p;
    p.knn_params = parse_knn_params<T>(list);
    const ParamMap map = param_map(list);
    if (auto v = param_string(map, "knn_method")) p.knn_method = *v;
    if (auto v = param_real(map, "decay")) p.decay = static_cast<T>(*v);
    if (auto v = param_real(map, "bandwidth_scale")) p.bandwidth_scale = static_cast<T>(*v);
    if (auto v = param_string(map, "graph_symmetry")) p.graph_symmetry = *v;
    if (auto v = param_size(map, "t_max")) p.t_max = as_size(*v);
    if (auto v = param_size(map, "t_custom")) p.t_custom = as_size(*v);
    if (auto v = param_real(map, "gamma")) p.gamma = static_cast<T>(*v);
    if (auto v = param_size(map, "n_landmarks")) p.n_landmarks = as_size(*v);
    if (auto v = param_string(map, "landmark_method")) p.landmark_method = *v;
    if (auto v = param_size(map, "n_svd")) p.n_svd = as_size(*v);
    if (auto v = param_string(map, "mds_method")) p.mds_method = *v;
    if (auto v = param_size(map, "mds_iter")) p.mds_iter = as_size(*v);
    p.n_dim = as_size(n_dim);
    p.k = as_size(k);
    return p;
}

// Checks of every PHATE call, before any parameter is read past n_dim.
void check_phate_arguments(const RMatrix& embd, std::uint64_t n_dim, std::uint64_t k) {
    if (n_dim != 2) core::fail("At the moment, this PHATE implementation only supports n_dim = 2");
    if (embd.nrow == 0) routine_error("Empty data was parsed through - upstream error?");
    if (k == 0) routine_error("k must be at least 1.");
}

template <class T>
SEXP run_phate(const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, std::uint64_t n_dim,
               std::uint64_t k, SEXP phate_params, std::uint64_t seed, std::uint64_t verbose) {
    const diffusion::PhateParams<T> params = parse_phate_params<T>(phate_params, n_dim, k);
    if (params.n_landmarks && *params.n_landmarks < data.nrow() && *params.n_landmarks < 2)
        routine_error("'n_landmarks' must be at least 2 (got " + std::to_string(*params.n_landmarks) +
                      "); leave it out or set it to the number of points to run without landmarks.");
    auto result = diffusion::fit_phate<T>(data, std::move(knn), params, seed, verbose);
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    if constexpr (std::is_same_v<T, double>)
        return mat_f64_to_r_matrix(result.value());
    else
        return mat_f32_to_r_matrix(result.value());
}

SEXP body_rs_phate(const RMatrix& embd, std::uint64_t n_dim, std::uint64_t k, SEXP phate_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    check_phate_arguments(embd, n_dim, k);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high)
        return run_phate<double>(view_r_matrix_f64(embd), std::nullopt, n_dim, k, phate_params, seed, verbose);
    return run_phate<float>(r_matrix_to_mat_f32(embd), std::nullopt, n_dim, k, phate_params, seed, verbose);
}

SEXP body_rs_phate_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, std::uint64_t k, SEXP phate_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    check_phate_arguments(embd, n_dim, k);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high) {
        const core::DenseMatrix<double> data = view_r_matrix_f64(embd);
        auto knn = knn_from_r_list_for_k<double>(knn_data, data.nrow(), k);
        return run_phate<double>(data, std::move(knn), n_dim, k, phate_params, seed, verbose);
    }
    const core::DenseMatrix<float> data = r_matrix_to_mat_f32(embd);
    auto knn = knn_from_r_list_for_k<float>(knn_data, data.nrow(), k);
    return run_phate<float>(data, std::move(knn), n_dim, k, phate_params, seed, verbose);
}

// The diffusion-map operator D^-1/2 K D^-1/2 and its symmetric eigensolver
// need a symmetric kernel: the directed kernel of "none" is refused before
// any search (PHATE keeps it).
void refuse_directed_kernel(const std::string& graph_symmetry) {
    if (graph::parse_kernel_symmetry(graph_symmetry) == graph::KernelSymmetry::None)
        routine_error("graph_symmetry = \"" + graph_symmetry +
                      "\" is not supported by diffusion maps, whose operator needs a symmetric kernel; use "
                      "\"add\", \"mult\" or \"mnn\".");
}

// The diffusion-map record from dm_params and the routine arguments.
template <class T>
diffusion::DiffusionMapParams<T> parse_dm_params(SEXP list, std::uint64_t n_dim, std::uint64_t k) {
    diffusion::DiffusionMapParams<T> p;
    p.knn_params = parse_knn_params<T>(list);
    const ParamMap map = param_map(list);
    if (auto v = param_string(map, "knn_method")) p.knn_method = *v;
    if (auto v = param_real(map, "bandwidth_scale")) p.bandwidth_scale = static_cast<T>(*v);
    if (auto v = param_real(map, "thresh")) p.thresh = static_cast<T>(*v);
    if (auto v = param_string(map, "graph_symmetry")) p.graph_symmetry = *v;
    refuse_directed_kernel(p.graph_symmetry);
    if (auto v = param_real(map, "alpha_norm")) p.alpha_norm = static_cast<T>(*v);
    if (auto v = param_size(map, "t_max")) p.t_max = as_size(*v);
    if (auto v = param_size(map, "t_custom")) p.t_custom = as_size(*v);
    if (auto v = param_size(map, "n_landmarks")) p.n_landmarks = as_size(*v);
    if (auto v = param_string(map, "landmark_method")) p.landmark_method = *v;
    if (auto v = param_size(map, "n_svd")) p.n_svd = as_size(*v);
    p.n_dim = as_size(n_dim);
    p.k = as_size(k);
    return p;
}

// Checks of every diffusion-map call, before any parameter is read.
void check_dm_arguments(const RMatrix& embd, std::uint64_t n_dim, std::uint64_t k) {
    if (n_dim == 0) routine_error("n_dim must be at least 1.");
    if (embd.nrow == 0) routine_error("Empty data was parsed through - upstream error?");
    if (k == 0) routine_error("k must be at least 1.");
}

template <class T>
SEXP run_diffusion_maps(const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn,
                        std::uint64_t n_dim, std::uint64_t k, SEXP dm_params, std::uint64_t seed,
                        std::uint64_t verbose) {
    const diffusion::DiffusionMapParams<T> params = parse_dm_params<T>(dm_params, n_dim, k);
    if (params.n_landmarks && *params.n_landmarks < data.nrow() && *params.n_landmarks < 2)
        routine_error("'n_landmarks' must be at least 2 (got " + std::to_string(*params.n_landmarks) +
                      "); leave it out or set it to the number of points to run without landmarks.");
    auto result = diffusion::fit_diffusion_maps<T>(data, std::move(knn), params, seed, verbose);
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    if constexpr (std::is_same_v<T, double>)
        return mat_f64_to_r_matrix(result.value());
    else
        return mat_f32_to_r_matrix(result.value());
}

SEXP body_rs_diffusion_maps(const RMatrix& embd, std::uint64_t n_dim, std::uint64_t k, SEXP dm_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    check_dm_arguments(embd, n_dim, k);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high)
        return run_diffusion_maps<double>(view_r_matrix_f64(embd), std::nullopt, n_dim, k, dm_params, seed, verbose);
    return run_diffusion_maps<float>(r_matrix_to_mat_f32(embd), std::nullopt, n_dim, k, dm_params, seed, verbose);
}

SEXP body_rs_diffusion_maps_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, std::uint64_t k, SEXP dm_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    check_dm_arguments(embd, n_dim, k);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high) {
        const core::DenseMatrix<double> data = view_r_matrix_f64(embd);
        auto knn = knn_from_r_list_for_k<double>(knn_data, data.nrow(), k);
        return run_diffusion_maps<double>(data, std::move(knn), n_dim, k, dm_params, seed, verbose);
    }
    const core::DenseMatrix<float> data = r_matrix_to_mat_f32(embd);
    auto knn = knn_from_r_list_for_k<float>(knn_data, data.nrow(), k);
    return run_diffusion_maps<float>(data, std::move(knn), n_dim, k, dm_params, seed, verbose);
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_phate(SEXP s_embd, SEXP s_n_dim, SEXP s_k, SEXP s_phate_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_phate", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto k = as_count(s_k);
        const auto phate_params = as_list(s_phate_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_phate(embd, n_dim, k, phate_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_phate_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_k, SEXP s_phate_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_phate_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto k = as_count(s_k);
        const auto phate_params = as_list(s_phate_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_phate_from_knn(embd, knn_data, n_dim, k, phate_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_diffusion_maps(SEXP s_embd, SEXP s_n_dim, SEXP s_k, SEXP s_dm_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_diffusion_maps", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto k = as_count(s_k);
        const auto dm_params = as_list(s_dm_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_diffusion_maps(embd, n_dim, k, dm_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_diffusion_maps_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_k, SEXP s_dm_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_diffusion_maps_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto k = as_count(s_k);
        const auto dm_params = as_list(s_dm_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_diffusion_maps_from_knn(embd, knn_data, n_dim, k, dm_params, seed, use_high_precision, verbose);
    });
}
