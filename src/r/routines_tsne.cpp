// Routine bodies: t-SNE, den-SNE and DREAMS.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/embedding_error.h"
#include "core/format.h"
#include "embed/init_random_pca.h"
#include "embed/tsne_driver.h"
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

// Chooses the n_dim rule, whether density parameters are parsed, and whether fit_tsne runs as
// DREAMS with lambda and a reference.
enum class TsneMode { Tsne, Densne, Dreams };

// Checks of the routine arguments that must come before any neighbour search.
void check_tsne_arguments(const RMatrix& embd, double perplexity) {
    if (embd.nrow == 0) routine_error("Empty data was parsed through - upstream error?");
    // The negated comparison also catches NaN, and isfinite catches infinities. So 0, -1, NaN and
    // Inf are refused while 30 passes.
    if (!std::isfinite(perplexity) || !(perplexity > 0.0))
        routine_error("perplexity must be a finite number above 0, got " + core::format_real(perplexity));
}

// The verbose-2 precision line of the t-SNE family.
void report_tsne_precision(bool high, std::uint64_t verbose, const char* high_text) {
    // The line is printed only when verbose is exactly 2, not at higher levels.
    if (verbose != 2) return;
    print_console_line(high ? high_text : "Lower precision (fp32) path chosen.");
}

// The reference matrix as one vector per column, in the run's float type.
template <class T>
std::optional<std::vector<std::vector<T>>> reference_columns(const RMatrix& reference) {
    // An absent reference gives std::nullopt. For DREAMS this means the PCA path chosen in
    // run_tsne_family.
    if (!reference.present) return std::nullopt;
    if (reference.nrow == 0) routine_error("chunk size must be non-zero");
    // One vector per column, each nrow long, filled in the run's float type.
    std::vector<std::vector<T>> cols(reference.ncol, std::vector<T>(reference.nrow));
    for (std::size_t c = 0; c < reference.ncol; ++c)
        for (std::size_t r = 0; r < reference.nrow; ++r) {
            // R stores matrices column-major, so element (r, c) sits at c * nrow + r. With nrow 3,
            // row 1 of column 2 is at index 7.
            const double v = reference.data[c * reference.nrow + r];
            // Any NaN or infinite entry refuses the whole reference before the fit starts.
            if (!std::isfinite(v)) routine_error("DREAMS: the reference embedding holds values that are not finite");
            cols[c][r] = static_cast<T>(v);
        }
    return cols;
}

// Validates mode-specific settings, parses the t-SNE record for the chosen dimension, checks the
// PCA requirement, runs fit_tsne and converts the returned columns into an R matrix.
template <class T>
SEXP run_tsne_family(TsneMode mode, const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn,
                     std::optional<std::vector<std::vector<T>>> reference, std::uint64_t n_dim,
                     const std::string& approx_type, double perplexity, SEXP params_list, std::uint64_t seed,
                     std::uint64_t verbose) {
    // t-SNE and den-SNE accept only n_dim 2. DREAMS takes n_dim as given.
    if (mode == TsneMode::Tsne && n_dim != 2)
        routine_error("At the moment, this tSNE implementation only supports n_dim = 2");
    if (mode == TsneMode::Densne && n_dim != 2)
        routine_error("At the moment, this den-SNE implementation only supports n_dim = 2");
    // Density parameters exist only for den-SNE. fit_tsne gets a pointer to them, or nullptr
    // otherwise.
    std::optional<graph::DensityParams<T>> density;
    if (mode == TsneMode::Densne) {
        density = parse_density_params<T>(params_list);
        check_density_params(*density, "den-SNE");
    }
    // DREAMS keeps 0.15 unless the list holds lambda as a real or, failing that, as an integer
    // such as 1L.
    T lambda = T(0.15);
    if (mode == TsneMode::Dreams) {
        const ParamMap map = param_map(params_list);
        if (auto v = param_real(map, "lambda"))
            lambda = static_cast<T>(*v);
        else if (auto w = param_integer(map, "lambda"))
            lambda = static_cast<T>(*w);
    }
    // dims is 2 for t-SNE and den-SNE, whatever n_dim was, since the checks above have already
    // required 2.
    const std::size_t dims = mode == TsneMode::Dreams ? as_size(n_dim) : 2;
    const embed::TsneParams<T> params = parse_tsne_params<T>(params_list, dims, static_cast<T>(perplexity));
    if (mode == TsneMode::Dreams) {
        // The pull weight is divided by the exaggeration.
        const auto& o = params.optimiser_params;
        // The negated comparison refuses 0, negative values and NaN alike.
        if (!(o.early_exag_factor > T(0)))
            routine_error("DREAMS: 'early_exag_factor' must be above 0, got " +
                          core::format_real(static_cast<double>(o.early_exag_factor)));
        // The late factor is checked only when it is set.
        if (o.late_exag_factor && !(*o.late_exag_factor > T(0)))
            routine_error("DREAMS: 'late_exag_factor' must be above 0, got " +
                          core::format_real(static_cast<double>(*o.late_exag_factor)));
    }
    // The PCA start (or DREAMS' PCA reference) needs two components.
    const std::size_t n = data.nrow(), p = data.ncol();
    const auto init = embed::parse_init_method<T>(params.init, params.randomised, params.init_range);
    // For DREAMS, the PCA requirement depends only on whether a reference was given. The other
    // modes use the parsed init, and an init name that does not parse counts as PCA.
    const bool pca = mode == TsneMode::Dreams ? !reference.has_value()
                                              : (!init || init->kind == embed::InitMethod<T>::Kind::Pca);
    // The check applies only when n_dim is 2. A 100 x 1 matrix gives min(n, p) = 1 and is refused.
    if (pca && params.n_dim == 2 && std::min(n, p) < 2)
        routine_error("PCA initialisation needs n_dim (2) to be at most the number of rows and of columns of embd (" +
                      std::to_string(n) + " x " + std::to_string(p) + ").");
    // Verbose is capped at 1000 before narrowing to unsigned, as in the PaCMAP routine.
    const unsigned v = verbose > 1000 ? 1000u : static_cast<unsigned>(verbose);
    auto result = embed::fit_tsne<T>(data, std::move(knn), params, approx_type, density ? &*density : nullptr,
                                     mode == TsneMode::Dreams, lambda, std::move(reference), seed, v);
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    // The result is a list of columns. The row count is the length of the first column and the
    // column count is the number of columns.
    const auto& columns = result.value();
    return to_r_matrix(columns_to_dense(columns, columns[0].size(), columns.size()));
}

// One body for the six routines: `knn_data` and `reference` are null when the
// routine has no such argument.
SEXP tsne_body(TsneMode mode, const char* high_text, const RMatrix& embd, SEXP knn_data, const RMatrix* reference,
               std::uint64_t n_dim, double perplexity, const std::string& approx_type, SEXP params_list,
               std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    // Same order as the other bodies: the argument checks, then the precision choice and its
    // report, then the conversion.
    check_tsne_arguments(embd, perplexity);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_tsne_precision(high, verbose, high_text);
    // The neighbour source carries knn_data with no k, unlike the diffusion routines, which pass
    // k.
    return run_in_precision(high, embd, {knn_data, std::nullopt}, [&](const auto& data, auto knn) {
        using T = std::decay_t<decltype(*data.data())>;
        std::optional<std::vector<std::vector<T>>> ref;
        // The reference is converted inside the lambda so that its columns share T with the data.
        if (reference != nullptr) ref = reference_columns<T>(*reference);
        return run_tsne_family<T>(mode, data, std::move(knn), std::move(ref), n_dim, approx_type, perplexity,
                                  params_list, seed, verbose);
    });
}

// The shared fp64 report line. rs_tsne_from_knn passes its own text instead.
constexpr const char* kHighText = "Larger data set. Using high precision floats.";

// The wrapper of the six routines: converts the arguments in registration
// order (s_knn_data and s_reference are null for the routines without them)
// and runs the body.
SEXP tsne_wrapper(const char* routine, TsneMode mode, const char* high_text, SEXP s_embd, SEXP s_knn_data,
                  SEXP s_reference, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_params, SEXP s_seed,
                  SEXP s_use_high_precision, SEXP s_verbose) {
    return run(routine, [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const SEXP knn_data = s_knn_data != nullptr ? as_list(s_knn_data) : nullptr;
        // A C null pointer means the routine has no reference and gives std::nullopt. Otherwise
        // as_nullable_matrix converts the argument, and an R NULL there becomes a matrix that
        // reference_columns treats as absent.
        const std::optional<RMatrix> reference =
            s_reference != nullptr ? std::optional<RMatrix>(as_nullable_matrix(s_reference)) : std::nullopt;
        const auto n_dim = as_count(s_n_dim);
        const auto perplexity = as_number(s_perplexity);
        const auto approx_type = as_string(s_approx_type);
        const auto params = as_list(s_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        // The pointer into reference stays valid for the whole call, because the optional lives in
        // this lambda.
        return tsne_body(mode, high_text, embd, knn_data, reference ? &*reference : nullptr, n_dim, perplexity,
                         approx_type, params, seed, use_high_precision, verbose);
    });
}

}  // namespace
}  // namespace quorvex::r

using quorvex::r::kHighText;
using quorvex::r::TsneMode;
using quorvex::r::tsne_wrapper;

// Plain t-SNE passes no neighbour list and no reference.
extern "C" SEXP wrap__rs_tsne(SEXP s_embd, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_tsne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return tsne_wrapper("rs_tsne", TsneMode::Tsne, kHighText, s_embd, nullptr, nullptr, s_n_dim, s_perplexity,
                        s_approx_type, s_tsne_params, s_seed, s_use_high_precision, s_verbose);
}

extern "C" SEXP wrap__rs_tsne_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_tsne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return tsne_wrapper("rs_tsne_from_knn", TsneMode::Tsne, "Large data set. Using higher precision floats.", s_embd,
                        s_knn_data, nullptr, s_n_dim, s_perplexity, s_approx_type, s_tsne_params, s_seed,
                        s_use_high_precision, s_verbose);
}

extern "C" SEXP wrap__rs_densne(SEXP s_embd, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_densne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return tsne_wrapper("rs_densne", TsneMode::Densne, kHighText, s_embd, nullptr, nullptr, s_n_dim, s_perplexity,
                        s_approx_type, s_densne_params, s_seed, s_use_high_precision, s_verbose);
}

extern "C" SEXP wrap__rs_densne_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_densne_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return tsne_wrapper("rs_densne_from_knn", TsneMode::Densne, kHighText, s_embd, s_knn_data, nullptr, s_n_dim,
                        s_perplexity, s_approx_type, s_densne_params, s_seed, s_use_high_precision, s_verbose);
}

// DREAMS takes a reference but no neighbour list.
extern "C" SEXP wrap__rs_dreams(SEXP s_embd, SEXP s_reference, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_dreams_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return tsne_wrapper("rs_dreams", TsneMode::Dreams, kHighText, s_embd, nullptr, s_reference, s_n_dim,
                        s_perplexity, s_approx_type, s_dreams_params, s_seed, s_use_high_precision, s_verbose);
}

// The only routine that passes both a neighbour list and a reference.
extern "C" SEXP wrap__rs_dreams_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_reference, SEXP s_n_dim, SEXP s_perplexity, SEXP s_approx_type, SEXP s_dreams_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    return tsne_wrapper("rs_dreams_from_knn", TsneMode::Dreams, kHighText, s_embd, s_knn_data, s_reference, s_n_dim,
                        s_perplexity, s_approx_type, s_dreams_params, s_seed, s_use_high_precision, s_verbose);
}
