// Routine bodies: pacmap.
#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/embedding_error.h"
#include "core/format.h"
#include "embed/init_random_pca.h"
#include "embed/pacmap_driver.h"
#include "r/convert.h"
#include "r/frame.h"
#include "r/knn_list.h"
#include "r/matrix.h"
#include "r/params_pacmap.h"
#include "r/precision.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

// Checks shared by the PaCMAP routines, before any work; each failure is an R error.
void check_pacmap_arguments(const RMatrix& embd, std::uint64_t n_dim) {
    // An empty matrix is refused with the shared EmptyData display text, not with a message
    // specific to PaCMAP.
    if (embd.nrow == 0)
        routine_error(core::embedding_error_display(core::EmbeddingError::of(core::EmbeddingError::Kind::EmptyData)));
    if (n_dim == 0) routine_error("n_dim must be at least 1.");
    // The product is taken in double, so nrow times n_dim cannot wrap round as a 64-bit integer
    // would. Anything above 2^32 values is refused: 100000 rows with n_dim 50000 gives 5e9 and
    // fails, while 1e6 rows with n_dim 2 gives 2e6 and passes.
    const double values = static_cast<double>(embd.nrow) * static_cast<double>(n_dim);
    if (values > 4294967296.0)
        routine_error("n_dim (" + std::to_string(n_dim) + ") is too large: the embedding would hold " +
                      core::format_real(values) + " values.");
}

// Fits PaCMAP in precision T. It parses the parameter list, refuses a PCA start that has too few
// components, passes any given neighbour indices to fit_pacmap and converts the embedding to an R
// matrix of the matching type.
template <class T>
SEXP run_pacmap(const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, std::uint64_t n_dim,
                SEXP pacmap_params, std::uint64_t seed, std::uint64_t verbose) {
    const embed::PacmapParams<T> params = parse_pacmap_params<T>(pacmap_params);
    // A PCA start (also the fallback of an unknown name) needs n_dim principal components.
    const std::size_t n = data.nrow(), p = data.ncol();
    const std::size_t dims = as_size(n_dim);
    // An init name that does not parse comes back empty. The next line then treats it as PCA, so
    // the dimension check below still applies.
    const auto init = embed::parse_init_method<T>(params.init, true, std::nullopt);
    const bool pca = !init || init->kind == embed::InitMethod<T>::Kind::Pca;
    // For a 100 x 3 matrix with n_dim 5, min(n, p) is 3 and the call is refused. A non-PCA start
    // skips this check.
    if (pca && dims > std::min(n, p))
        routine_error("PCA initialisation needs n_dim (" + std::to_string(dims) +
                      ") to be at most the number of rows and of columns of embd (" + std::to_string(n) + " x " +
                      std::to_string(p) + ").");
    // Only the indices of the KnnResult are moved into fit_pacmap. No other field of knn is passed
    // on.
    std::optional<std::vector<std::vector<std::size_t>>> rows;
    if (knn) rows = std::move(knn->indices);
    // Verbose is capped at 1000 before narrowing to unsigned, so a huge count such as 2^40 becomes
    // 1000 instead of wrapping.
    const unsigned v = verbose > 1000 ? 1000u : static_cast<unsigned>(verbose);
    auto result = embed::fit_pacmap<T>(data, std::move(rows), dims, params, seed, v);
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    // The branch is resolved at compile time, so each instantiation calls only the converter for
    // its own float type.
    if constexpr (std::is_same_v<T, double>)
        return mat_f64_to_r_matrix(result.value());
    else
        return mat_f32_to_r_matrix(result.value());
}

// This is the routine without precomputed neighbours, so run_pacmap always gets std::nullopt for
// knn. The fp64 path views the R doubles; the fp32 path converts them with r_matrix_to_mat_f32.
SEXP body_rs_pacmap(const RMatrix& embd, std::uint64_t n_dim, SEXP pacmap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    // The argument checks run before the precision choice, so a bad call fails before any
    // precision line is printed.
    check_pacmap_arguments(embd, n_dim);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high) return run_pacmap<double>(view_r_matrix_f64(embd), std::nullopt, n_dim, pacmap_params, seed, verbose);
    return run_pacmap<float>(r_matrix_to_mat_f32(embd), std::nullopt, n_dim, pacmap_params, seed, verbose);
}

// Same as body_rs_pacmap, but neighbours come from knn_data, checked against the row count of the
// converted data. It prints its own precision line only when verbose is exactly 2, instead of
// calling report_precision.
SEXP body_rs_pacmap_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t n_dim, SEXP pacmap_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    check_pacmap_arguments(embd, n_dim);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    if (verbose == 2)
        print_console_line(high ? "High precision (fp64) path chosen." : "Lower precision (fp32) path chosen.");
    if (high) {
        const core::DenseMatrix<double> data = view_r_matrix_f64(embd);
        // The neighbour list is read in the chosen precision after the data, so its check uses
        // data.nrow().
        auto knn = knn_from_r_list_checked<double>(knn_data, data.nrow());
        return run_pacmap<double>(data, std::move(knn), n_dim, pacmap_params, seed, verbose);
    }
    const core::DenseMatrix<float> data = r_matrix_to_mat_f32(embd);
    auto knn = knn_from_r_list_checked<float>(knn_data, data.nrow());
    return run_pacmap<float>(data, std::move(knn), n_dim, pacmap_params, seed, verbose);
}

}  // namespace
}  // namespace quorvex::r

// The arguments are converted in their registration order inside run, under the routine name, and
// then handed to the body.
extern "C" SEXP wrap__rs_pacmap(SEXP s_embd, SEXP s_n_dim, SEXP s_pacmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_pacmap", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto n_dim = as_count(s_n_dim);
        const auto pacmap_params = as_list(s_pacmap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_pacmap(embd, n_dim, pacmap_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_pacmap_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_n_dim, SEXP s_pacmap_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_pacmap_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto n_dim = as_count(s_n_dim);
        const auto pacmap_params = as_list(s_pacmap_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_pacmap_from_knn(embd, knn_data, n_dim, pacmap_params, seed, use_high_precision, verbose);
    });
}
