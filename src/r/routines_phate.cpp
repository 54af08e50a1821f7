// Routine bodies: phate and diffusion maps.
#include <optional>
#include <string>
#include <type_traits>

#include "core/embedding_error.h"
#include "core/fault.h"
#include "diffusion/dm_driver.h"
#include "diffusion/phate_driver.h"
#include "graph/kernel_graph.h"
#include "r/body_frame.h"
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
    // Defaults come from the default-constructed record. A key overrides its field only when
    // param_map finds it in the list.
    diffusion::PhateParams<T> p;
    // The kNN settings are parsed from the same list as the PHATE-specific keys.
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
    // n_dim and k always come from the routine arguments. They are set last, after the list has
    // been read.
    p.n_dim = as_size(n_dim);
    p.k = as_size(k);
    return p;
}

// The diffusion-map operator D^-1/2 K D^-1/2 and its symmetric eigensolver
// need a symmetric kernel: the directed kernel of "none" is refused before
// any search (PHATE keeps it).
void refuse_directed_kernel(const std::string& graph_symmetry) {
    // The symmetry name is parsed and only KernelSymmetry::None is refused. Any name that parses
    // to "add", "mult" or "mnn" passes.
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
    // This check runs right after graph_symmetry is read, so it also checks the default when the
    // key is absent. An unsupported kernel fails before the rest of the list is parsed.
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

// Selects which parameter parser and which fit function run_diffusion_method uses.
enum class DiffusionMethod { Phate, DiffusionMaps };

// Checks of every call, before any parameter is read past n_dim.
void check_diffusion_arguments(DiffusionMethod method, const RMatrix& embd, std::uint64_t n_dim, std::uint64_t k) {
    // The PHATE dimension failure goes through core::fail rather than routine_error. Because it is
    // checked first, a PHATE call with n_dim 3 on empty data reports n_dim, not the empty data.
    if (method == DiffusionMethod::Phate && n_dim != 2)
        core::fail("At the moment, this PHATE implementation only supports n_dim = 2");
    if (method == DiffusionMethod::DiffusionMaps && n_dim == 0) routine_error("n_dim must be at least 1.");
    if (embd.nrow == 0) routine_error("Empty data was parsed through - upstream error?");
    // k is checked here for both methods, before NeighbourSource is built from it.
    if (k == 0) routine_error("k must be at least 1.");
}

// A landmark count below the number of points must be at least 2.
void check_landmark_count(const std::optional<std::size_t>& n_landmarks, std::size_t n) {
    // With 100 points, n_landmarks 1 is refused. Values of 2 and above pass, and any value of 100
    // or more is accepted as the no-landmark case. With a single point, n_landmarks 1 is not below
    // n and so passes.
    if (n_landmarks && *n_landmarks < n && *n_landmarks < 2)
        routine_error("'n_landmarks' must be at least 2 (got " + std::to_string(*n_landmarks) +
                      "); leave it out or set it to the number of points to run without landmarks.");
}

// Parses the parameters of the chosen method with the routine's n_dim and k, checks the landmark
// count against the row count, runs the fit and turns the result into an R value or an R error
// through embedding_or_error.
template <class T>
SEXP run_diffusion_method(DiffusionMethod method, const core::DenseMatrix<T>& data,
                          std::optional<core::KnnResult<T>> knn, std::uint64_t n_dim, std::uint64_t k,
                          SEXP params_list, std::uint64_t seed, std::uint64_t verbose) {
    if (method == DiffusionMethod::Phate) {
        const diffusion::PhateParams<T> params = parse_phate_params<T>(params_list, n_dim, k);
        // The landmark check follows parsing because n_landmarks is read from the parameter list.
        check_landmark_count(params.n_landmarks, data.nrow());
        return embedding_or_error(diffusion::fit_phate<T>(data, std::move(knn), params, seed, verbose));
    }
    // Reaching here means DiffusionMaps. parse_dm_params may already refuse a "none" kernel before
    // the landmark check.
    const diffusion::DiffusionMapParams<T> params = parse_dm_params<T>(params_list, n_dim, k);
    check_landmark_count(params.n_landmarks, data.nrow());
    return embedding_or_error(diffusion::fit_diffusion_maps<T>(data, std::move(knn), params, seed, verbose));
}

// One body for the four routines; the neighbours come from the data or from
// knn_data.
SEXP diffusion_body(DiffusionMethod method, const RMatrix& embd, NeighbourSource source, std::uint64_t n_dim,
                    std::uint64_t k, SEXP params_list, std::uint64_t seed, LogicalRequest use_high_precision,
                    std::uint64_t verbose) {
    // The argument checks come before the precision choice and any conversion of embd. For PHATE
    // they come before any parameter is read.
    check_diffusion_arguments(method, embd, n_dim, k);
    const bool high = choose_and_report_precision(use_high_precision, embd.nrow, verbose);
    // run_in_precision calls the generic lambda with the data in the chosen precision. T of
    // run_diffusion_method is deduced from that data, and knn is moved through unchanged.
    return run_in_precision(high, embd, source, [&](const auto& data, auto knn) {
        return run_diffusion_method(method, data, std::move(knn), n_dim, k, params_list, seed, verbose);
    });
}

// The wrapper of the four routines: converts the arguments in registration
// order (s_knn_data is null for the routines without it) and runs the body.
SEXP diffusion_wrapper(const char* routine, DiffusionMethod method, SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim,
                       SEXP s_k, SEXP s_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return run(routine, [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        // The routines without neighbours pass nullptr, which skips as_list. An R NULL is not a C
        // null pointer, so a knn routine still converts its argument.
        const SEXP knn_data = s_knn_data != nullptr ? as_list(s_knn_data) : nullptr;
        const auto n_dim = as_count(s_n_dim);
        const auto k = as_count(s_k);
        const auto params = as_list(s_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        // Only a knn routine builds a source that carries the list and k. A default
        // NeighbourSource is used otherwise.
        const NeighbourSource source = knn_data != nullptr ? NeighbourSource{knn_data, k} : NeighbourSource{};
        return diffusion_body(method, embd, source, n_dim, k, params, seed, use_high_precision, verbose);
    });
}

}  // namespace
}  // namespace quorvex::r

using quorvex::r::DiffusionMethod;
using quorvex::r::diffusion_wrapper;

// Passes nullptr for s_knn_data because rs_phate takes no neighbour list.
extern "C" SEXP wrap__rs_phate(SEXP s_embd, SEXP s_n_dim, SEXP s_k, SEXP s_phate_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return diffusion_wrapper("rs_phate", DiffusionMethod::Phate, s_embd, nullptr, s_n_dim, s_k, s_phate_params, s_seed,
                             s_use_high_precision, s_verbose);
}

// Same as rs_phate, with the neighbour list passed through.
extern "C" SEXP wrap__rs_phate_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_k, SEXP s_phate_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return diffusion_wrapper("rs_phate_from_knn", DiffusionMethod::Phate, s_embd, s_knn_data, s_n_dim, s_k,
                             s_phate_params, s_seed, s_use_high_precision, s_verbose);
}

// Diffusion maps without neighbours; n_dim may be any value from 1 upwards.
extern "C" SEXP wrap__rs_diffusion_maps(SEXP s_embd, SEXP s_n_dim, SEXP s_k, SEXP s_dm_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return diffusion_wrapper("rs_diffusion_maps", DiffusionMethod::DiffusionMaps, s_embd, nullptr, s_n_dim, s_k,
                             s_dm_params, s_seed, s_use_high_precision, s_verbose);
}

extern "C" SEXP wrap__rs_diffusion_maps_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_k, SEXP s_dm_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return diffusion_wrapper("rs_diffusion_maps_from_knn", DiffusionMethod::DiffusionMaps, s_embd, s_knn_data,
                             s_n_dim, s_k, s_dm_params, s_seed, s_use_high_precision, s_verbose);
}
