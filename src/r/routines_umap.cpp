// Routine bodies: umap.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

#include "core/embedding_error.h"
#include "core/format.h"
#include "embed/init_random_pca.h"
#include "embed/umap_driver.h"
#include "r/body_frame.h"
#include "r/convert.h"
#include "r/knn_list.h"
#include "r/matrix.h"
#include "r/params_tsne.h"
#include "r/params_umap.h"
#include "r/precision.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

// Checks shared by the UMAP routines; each failure is an R error.
void check_umap_arguments(const RMatrix& embd, std::uint64_t n_dim, double min_dist, double spread) {
    // An empty matrix is refused before a precision is chosen or any data is converted.
    if (embd.nrow == 0) routine_error("embd has no rows: UMAP needs at least one sample.");
    if (n_dim == 0) routine_error("n_dim must be at least 1.");
    // The embedding holds n x n_dim values (and the optimiser a copy of them).
    const double values = static_cast<double>(embd.nrow) * static_cast<double>(n_dim);
    // The limit is 2^32 values, computed in double so the product of two 64-bit counts cannot
    // wrap; e.g. 1,000,000 rows with n_dim 5000 gives 5e9 values and is refused.
    if (values > 4294967296.0)
        routine_error("n_dim (" + std::to_string(n_dim) + ") is too large: the embedding would hold " +
                      core::format_real(values) + " values.");
    // NaN fails isfinite, so it gets the same message as a negative value; min_dist 0 is accepted,
    // while spread 0 is refused below.
    if (!std::isfinite(min_dist) || min_dist < 0.0)
        routine_error("min_dist must be a finite number >= 0 (got " + core::format_real(min_dist) + ").");
    if (!std::isfinite(spread) || spread <= 0.0)
        routine_error("spread must be a finite number > 0 (got " + core::format_real(spread) + ").");
}

// One runner for UMAP and densMAP: densMAP reads the density settings of
// the same list first. A negative or non-finite var_shift would make the
// deviation of the embedding radii undefined, so it is refused.
template <class T>
SEXP run_umap_family(bool densmap, const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn,
                     std::uint64_t n_dim, std::uint64_t k, double min_dist, double spread, SEXP params_list,
                     std::uint64_t seed, std::uint64_t verbose) {
    // Stays empty for plain UMAP, and fit_umap then receives a null pointer instead of density
    // settings.
    std::optional<graph::DensityParams<T>> density;
    if (densmap) {
        density = parse_density_params<T>(params_list);
        // Density settings are checked before the UMAP parameters are parsed, so a bad density
        // setting is reported ahead of any UMAP parameter problem.
        check_density_params(*density, "densMAP");
    }
    const embed::UmapParams<T> params =
        parse_umap_params<T>(params_list, as_size(n_dim), as_size(k), min_dist, spread);
    // Lower-cased PCA start (or the PCA fallback) needs n_dim principal components.
    const std::size_t n = data.nrow(), p = data.ncol();
    auto init = embed::parse_init_method<T>(params.init, params.randomised, params.init_range);
    // An init that parses to nothing and an explicit PCA kind are treated alike, so the bound
    // below applies to both.
    const bool pca = !init || init->kind == embed::InitMethod<T>::Kind::Pca;
    // e.g. embd of 100 x 3 allows n_dim up to 3 with a PCA start; n_dim 5 is refused here, before
    // fit_umap runs.
    if (pca && params.n_dim > std::min(n, p))
        routine_error("PCA initialisation needs n_dim (" + std::to_string(params.n_dim) +
                      ") to be at most the number of rows and of columns of embd (" + std::to_string(n) + " x " +
                      std::to_string(p) + ").");
    // Clamped to 1000 so the narrowing to unsigned cannot wrap; e.g. a verbose of 2^40 becomes
    // 1000.
    const unsigned v = verbose > 1000 ? 1000u : static_cast<unsigned>(verbose);
    auto result = embed::fit_umap<T>(data, std::move(knn), params, density ? &*density : nullptr, seed, v);
    // A failed fit becomes an R error carrying the displayed text of the embedding error.
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    const auto& columns = result.value();
    // Guards columns[0] on the next line: the row count is read from the first column's length,
    // the column count from the number of columns.
    if (columns.empty()) routine_error("UMAP returned no embedding columns.");
    return to_r_matrix(columns_to_dense(columns, columns[0].size(), columns.size()));
}

// One body for the four routines; the neighbours come from the data or from
// knn_data.
SEXP umap_body(bool densmap, const RMatrix& embd, NeighbourSource source, std::uint64_t n_dim, double min_dist,
               double spread, std::uint64_t k, SEXP params_list, std::uint64_t seed,
               LogicalRequest use_high_precision, std::uint64_t verbose) {
    // Validation runs before the precision choice, so bad arguments fail before anything is
    // reported or converted.
    check_umap_arguments(embd, n_dim, min_dist, spread);
    // The flag picks the element type the whole run uses; the row count and verbose are passed
    // along for the choice and its report.
    const bool high = choose_and_report_precision(use_high_precision, embd.nrow, verbose);
    // The generic lambda is instantiated for each precision, and run_umap_family deduces T from
    // the data it receives.
    return run_in_precision(high, embd, source, [&](const auto& data, auto knn) {
        return run_umap_family(densmap, data, std::move(knn), n_dim, k, min_dist, spread, params_list, seed, verbose);
    });
}

// The wrapper of the four routines: converts the arguments in registration
// order (s_knn_data is null for the routines without it) and runs the body.
SEXP umap_wrapper(const char* routine, bool densmap, SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_min_dist,
                  SEXP s_spread, SEXP s_k, SEXP s_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    // Every conversion runs inside run under the routine's name, so a conversion failure is
    // handled the same way as a failure in the body.
    return run(routine, [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        // The routines without knn_data pass a null pointer here, which leaves knn_data null.
        const SEXP knn_data = s_knn_data != nullptr ? as_list(s_knn_data) : nullptr;
        const auto n_dim = as_count(s_n_dim);
        const auto min_dist = as_number(s_min_dist);
        const auto spread = as_number(s_spread);
        const auto k = as_count(s_k);
        const auto params = as_list(s_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        // With knn_data the source carries the list together with k; without it the
        // default-constructed source is used.
        const NeighbourSource source = knn_data != nullptr ? NeighbourSource{knn_data, k} : NeighbourSource{};
        return umap_body(densmap, embd, source, n_dim, min_dist, spread, k, params, seed, use_high_precision, verbose);
    });
}

}  // namespace
}  // namespace quorvex::r

using quorvex::r::umap_wrapper;

// Plain UMAP with no knn_data: densmap is false and a null pointer fills the knn_data slot.
extern "C" SEXP wrap__rs_umap(SEXP s_embd, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_umap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return umap_wrapper("rs_umap", false, s_embd, nullptr, s_n_dim, s_min_dist, s_spread, s_k, s_umap_params, s_seed,
                        s_use_high_precision, s_verbose);
}

// Same as rs_umap but with supplied neighbours; knn_data is the second argument here, ahead of
// n_dim.
extern "C" SEXP wrap__rs_umap_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_umap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return umap_wrapper("rs_umap_from_knn", false, s_embd, s_knn_data, s_n_dim, s_min_dist, s_spread, s_k,
                        s_umap_params, s_seed, s_use_high_precision, s_verbose);
}

// densmap is true, so the parameter list also supplies the density settings.
extern "C" SEXP wrap__rs_densmap(SEXP s_embd, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_densmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return umap_wrapper("rs_densmap", true, s_embd, nullptr, s_n_dim, s_min_dist, s_spread, s_k, s_densmap_params,
                        s_seed, s_use_high_precision, s_verbose);
}

// densMAP with supplied neighbours, combining both switches of the shared wrapper.
extern "C" SEXP wrap__rs_densmap_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_min_dist, SEXP s_spread, SEXP s_k, SEXP s_densmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return umap_wrapper("rs_densmap_from_knn", true, s_embd, s_knn_data, s_n_dim, s_min_dist, s_spread, s_k,
                        s_densmap_params, s_seed, s_use_high_precision, s_verbose);
}
