/*
 * Runs diffusion maps end to end. fit_diffusion_maps checks the input and builds the Gaussian
 * kernel of all points from a given or searched neighbour graph, unless random landmarks make it
 * unneeded. It then takes one of two roads. The full road normalises the kernel, forms the
 * symmetric operator, picks t, eigendecomposes and turns the eigenpairs into coordinates. The
 * landmark road does the same on a small landmark operator and extends the result to every point.
 * Each stage returns a Result, the first error is passed up unchanged, and large matrices are
 * dropped once the next stage holds what it needs.
 */
#include "diffusion/dm_driver.h"

#include <algorithm>
#include <utility>

#include "ann/neighbour_stage.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "diffusion/dm_eigen.h"
#include "diffusion/dm_landmarks.h"
#include "diffusion/dm_nystroem.h"
#include "diffusion/dm_operator.h"
#include "linalg/entropy_curve.h"

namespace quorvex::diffusion {

using core::EmbeddingError;
using core::StageClock;

namespace {

// One line whatever the verbosity: points (or landmarks) whose kernel row
// sums to 0 have no diffusion coordinates and sit at the origin.
void report_zero_degree(std::size_t count, const char* what_one, const char* what_many) {
    // When every point has neighbours nothing is logged, even at the highest verbosity.
    if (count == 0) return;
    core::log_line("Diffusion maps: " + std::to_string(count) + " " + (count == 1 ? what_one : what_many) +
                   (count == 1 ? " has no kernel neighbours (zero degree) and was placed at the origin."
                               : " have no kernel neighbours (zero degree) and were placed at the origin."));
}

// The Gaussian kernel K of all points, from the given graph or a search.
template <class T>
core::Result<linalg::CompressedSparseMatrix<T>, EmbeddingError> data_kernel(const core::DenseMatrix<T>& data,
                                                                           std::optional<core::KnnResult<T>> knn,
                                                                           const DiffusionMapParams<T>& params,
                                                                           std::uint64_t seed, std::uint64_t verbose) {
    // Only verbose values 1 and 2 turn on progress lines; 0 and any other value stay quiet.
    const bool talk = verbose == 1 || verbose == 2;
    auto found = ann::neighbours_or_search<T>(
        data, std::move(knn), params.k, params.knn_method, params.knn_params, seed, static_cast<std::size_t>(verbose),
        "Running (approximate) nearest neighbour search using " + params.knn_method + "...", "kNN search done in ");
    if (!found.ok()) return core::make_err(std::move(found).error());
    const core::KnnResult<T> neighbours = std::move(found).value();
    // The kernel is computed from the distances, so a graph that carries only indices is an
    // internal fault rather than a user error.
    QV_CHECK(neighbours.dist.has_value(), "the neighbour graph has no distances");
    if (talk) core::log_line("Building Gaussian kernel affinities");
    return gaussian_kernel_csr(neighbours.indices, *neighbours.dist, params.k, params.bandwidth_scale, params.thresh,
                               params.graph_symmetry);
}

// t_custom, or the knee of the operator's entropy curve.
template <class T>
core::Result<std::size_t, EmbeddingError> diffusion_time(const linalg::CompressedSparseMatrix<T>& op,
                                                         const DiffusionMapParams<T>& params, bool talk,
                                                         const char* finding) {
    // A given t is used as is; it is not checked against t_max.
    if (params.t_custom) return *params.t_custom;
    if (talk) core::log_line(std::string(finding) + std::to_string(params.t_max) + ")...");
    return linalg::operator_knee_time(op, params.t_max);
}

// Takes the kernel by value so its storage can be released inside, and returns row-major n x n_dim
// coordinates.
template <class T>
core::Result<std::vector<T>, EmbeddingError> full_road(linalg::CompressedSparseMatrix<T> k_matrix,
                                                       const DiffusionMapParams<T>& params, std::uint64_t seed,
                                                       bool talk) {
    const std::size_t n = k_matrix.nrow;
    const std::size_t n_dim = params.n_dim;
    auto k_alpha = alpha_normalise(k_matrix, params.alpha_norm);
    if (!k_alpha) return core::make_err(std::move(k_alpha).error());
    // K is released as soon as the alpha-normalised copy exists, and k_alpha once the operator
    // exists, so the full-size matrices do not pile up in memory.
    k_matrix = linalg::CompressedSparseMatrix<T>{};
    auto op = symmetric_diffusion_operator(k_alpha.value());
    if (!op) return core::make_err(std::move(op).error());
    k_alpha = linalg::CompressedSparseMatrix<T>{};
    SymmetricOperator<T> sym = std::move(op).value();

    auto chosen_t = diffusion_time(sym.p_sym, params, talk, "Finding optimal t (t_max=");
    if (!chosen_t) return core::make_err(std::move(chosen_t).error());
    const std::size_t t = chosen_t.value();
    if (talk) core::log_line("Using t = " + std::to_string(t) + ".");
    if (talk) core::log_line("Computing top " + std::to_string(n_dim + 1) + " eigenpairs of P_sym...");

    StageClock eigen_clock;
    // Requests n_dim + 5 pairs, capped at n - 1. For n_dim = 2 that is 7 pairs, but with n = 4
    // only 3. With n = 1 the request is 0, no pairs come back, and the check below reports
    // non-convergence.
    const std::size_t wanted = std::min(n_dim + 5, n - 1);
    auto pairs = operator_top_eigenpairs(sym.p_sym, wanted, seed);
    if (!pairs) return core::make_err(std::move(pairs).error());
    const TopEigenpairs& top = pairs.value();
    // n_dim coordinates need n_dim + 1 converged pairs, the count the log above announces. Any
    // shortfall, including pairs dropped for a high residual, becomes eigen_not_converged.
    if (top.n_pairs() <= n_dim) return core::make_err(EmbeddingError::eigen_not_converged(top.n_pairs(), n_dim + 1));
    if (talk) core::log_line("Eigendecomposition done in " + eigen_clock.elapsed() + ".");

    // isolated counts the zero-degree points that diffusion_coordinates leaves at the origin.
    auto [rows, isolated] = diffusion_coordinates<T>(top.values, top.vector_rows, top.n_pairs(), sym.sqrt_d, n_dim, t);
    report_zero_degree(isolated, "point", "points");
    return std::move(rows);
}

// Requires params.n_landmarks to hold a value below n, as fit_diffusion_maps ensures. k_matrix is
// present only for density and spectral selection.
template <class T>
core::Result<std::vector<T>, EmbeddingError> landmark_road(const core::DenseMatrix<T>& data,
                                                           std::optional<linalg::CompressedSparseMatrix<T>> k_matrix,
                                                           const DiffusionMapParams<T>& params, std::uint64_t seed,
                                                           std::uint64_t verbose) {
    const bool talk = verbose == 1 || verbose == 2;
    const bool detail = verbose == 2;
    // This dereference relies on the caller choosing this road only when n_landmarks holds a
    // value.
    const std::size_t m = *params.n_landmarks;
    const std::size_t n_dim = params.n_dim;
    if (talk) core::log_line(" Building " + std::to_string(m) + " landmarks...");
    StageClock clock;
    auto built = build_dm_landmarks<T>(data, k_matrix ? &*k_matrix : nullptr, m, params.landmark_method,
                                       params.knn_params.dist_metric, params.alpha_norm, params.k,
                                       params.bandwidth_scale, params.thresh, params.graph_symmetry, seed,
                                       params.n_svd, verbose);
    if (!built) return core::make_err(std::move(built).error());
    // The all-point kernel is freed once landmarks exist; later steps read only the landmark
    // structures.
    k_matrix.reset();
    const DmLandmarks<T> landmarks = std::move(built).value();
    if (talk) core::log_line(" Landmarks built in " + clock.elapsed() + ".");

    auto chosen_t =
        diffusion_time(landmarks.landmark_operator, params, talk, "Finding optimal t on landmarks (t_max=");
    if (!chosen_t) return core::make_err(std::move(chosen_t).error());
    const std::size_t t = chosen_t.value();
    if (detail)
        core::log_line("Using t = " + std::to_string(t) + ". Eigendecomposing " + std::to_string(m) + "x" +
                       std::to_string(m) + " landmark operator...");

    StageClock eigen_clock;
    // Asks for exactly n_dim + 1 pairs, without the extra five the full road requests.
    auto pairs = operator_top_eigenpairs(landmarks.landmark_operator, n_dim + 1, seed);
    if (!pairs) return core::make_err(std::move(pairs).error());
    const TopEigenpairs& top = pairs.value();
    if (top.n_pairs() <= n_dim) return core::make_err(EmbeddingError::eigen_not_converged(top.n_pairs(), n_dim + 1));
    if (detail) core::log_line("Eigendecomposition done in " + eigen_clock.elapsed() + ".");

    if (talk) core::log_line("Nystroem-extending to full data...");
    const LandmarkCoordinates<T> coordinates =
        dm_landmark_coordinates(landmarks, top.values, top.vector_rows, top.n_pairs(), n_dim, t);
    report_zero_degree(coordinates.zero_degree, "landmark", "landmarks");
    return nystroem_extend_dm(landmarks, coordinates);
}

}  // namespace

template <class T>
core::Result<core::DenseMatrix<T>, EmbeddingError> fit_diffusion_maps(const core::DenseMatrix<T>& data,
                                                                      std::optional<core::KnnResult<T>> knn,
                                                                      const DiffusionMapParams<T>& params,
                                                                      std::uint64_t seed, std::uint64_t verbose) {
    const bool talk = verbose == 1 || verbose == 2;
    const std::size_t n = data.nrow();
    const std::size_t n_dim = params.n_dim;
    QV_CHECK(n_dim >= 1, "diffusion maps need at least one dimension");
    // Empty data is a user error, returned before any search or clock starts.
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    StageClock total;

    // Landmarks apply only when n_landmarks is below n, so 500 landmarks for 300 points run the
    // full road on all points.
    const bool landmarks = params.n_landmarks && *params.n_landmarks < n;
    // An unparsable name yields no method here, so it is not taken as random and still gets a
    // kernel. build_dm_landmarks later falls back to spectral selection with rank 100.
    const auto method = parse_landmark_method(params.landmark_method, seed, params.n_svd);
    const bool random_landmarks = landmarks && method && method->kind == LandmarkMethod::Kind::Random;

    std::optional<linalg::CompressedSparseMatrix<T>> k_matrix;
    if (random_landmarks) {
        // Random landmarks need no kernel of all points: a given graph is unused.
        if (talk) core::log_line("Skipping full affinity (random landmarks).");
        knn.reset();
    } else {
        // knn is moved into the search, so a given graph is consumed here.
        auto kernel = data_kernel(data, std::move(knn), params, seed, verbose);
        if (!kernel) return core::make_err(std::move(kernel).error());
        k_matrix = std::move(kernel).value();
    }

    // When landmarks is false, random_landmarks is false too, so the else branch above ran and
    // k_matrix holds a value to dereference.
    auto rows = landmarks ? landmark_road(data, std::move(k_matrix), params, seed, verbose)
                          : full_road(std::move(*k_matrix), params, seed, talk);
    if (!rows) return core::make_err(std::move(rows).error());
    if (talk) core::log_line("Diffusion maps finished in " + total.elapsed() + ".");
    // Both roads return rows in row-major n x n_dim order, which from_row_major expects.
    return core::DenseMatrix<T>::from_row_major(rows.value(), n, n_dim);
}

template core::Result<core::DenseMatrix<float>, EmbeddingError> fit_diffusion_maps<float>(
    const core::DenseMatrix<float>&, std::optional<core::KnnResult<float>>, const DiffusionMapParams<float>&,
    std::uint64_t, std::uint64_t);
template core::Result<core::DenseMatrix<double>, EmbeddingError> fit_diffusion_maps<double>(
    const core::DenseMatrix<double>&, std::optional<core::KnnResult<double>>, const DiffusionMapParams<double>&,
    std::uint64_t, std::uint64_t);

}  // namespace quorvex::diffusion
