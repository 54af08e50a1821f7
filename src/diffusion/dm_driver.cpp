#include "diffusion/dm_driver.h"

#include <algorithm>
#include <utility>

#include "ann/dispatch.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "diffusion/dm_eigen.h"
#include "diffusion/dm_operator.h"
#include "graph/kernel_graph.h"
#include "linalg/entropy_curve.h"

namespace quorvex::diffusion {

using core::EmbeddingError;
using core::StageClock;

template <class T>
core::Result<core::DenseMatrix<T>, EmbeddingError> fit_diffusion_maps(const core::DenseMatrix<T>& data,
                                                                      std::optional<core::KnnResult<T>> knn,
                                                                      const DiffusionMapParams<T>& params,
                                                                      std::uint64_t seed, std::uint64_t verbose) {
    const bool talk = verbose == 1 || verbose == 2;
    const std::size_t n = data.nrow();
    const std::size_t n_dim = params.n_dim;
    QV_CHECK(n_dim >= 1, "diffusion maps need at least one dimension");
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    StageClock total;

    core::KnnResult<T> neighbours;
    if (!knn) {
        if (talk) core::log_line("Running (approximate) nearest neighbour search using " + params.knn_method + "...");
        StageClock clock;
        auto found = ann::search_nearest_neighbours<T>(data, params.k, params.knn_method, params.knn_params, seed,
                                                       static_cast<std::size_t>(verbose));
        if (!found.ok()) return core::make_err(std::move(found).error());
        neighbours = std::move(found).value();
        if (talk) core::log_line("kNN search done in " + clock.elapsed() + ".");
    } else {
        if (talk) core::log_line("Using precomputed kNN graph...");
        neighbours = std::move(*knn);
    }
    QV_CHECK(neighbours.dist.has_value(), "the neighbour graph has no distances");

    if (talk) core::log_line("Building Gaussian kernel affinities");
    linalg::CompressedSparseMatrix<T> k_matrix;
    {
        graph::CooMatrix<T> g = graph::build_kernel_graph(neighbours.indices, *neighbours.dist, params.k, T(2),
                                                          params.bandwidth_scale, params.thresh,
                                                          params.graph_symmetry);
        neighbours = core::KnnResult<T>{};
        linalg::CooMatrix<T> coo;
        coo.rows = std::move(g.rows);
        coo.cols = std::move(g.cols);
        coo.values = std::move(g.values);
        coo.n = g.n;
        k_matrix = linalg::coo_to_csr(coo);
    }

    auto k_alpha = alpha_normalise(k_matrix, params.alpha_norm);
    if (!k_alpha) return core::make_err(std::move(k_alpha).error());
    k_matrix = linalg::CompressedSparseMatrix<T>{};
    auto op = symmetric_diffusion_operator(k_alpha.value());
    if (!op) return core::make_err(std::move(op).error());
    k_alpha = linalg::CompressedSparseMatrix<T>{};
    SymmetricOperator<T> sym = std::move(op).value();

    std::size_t t;
    if (params.t_custom) {
        t = *params.t_custom;
    } else {
        if (talk) core::log_line("Finding optimal t (t_max=" + std::to_string(params.t_max) + ")...");
        auto knee = linalg::operator_knee_time(sym.p_sym, params.t_max);
        if (!knee) return core::make_err(std::move(knee).error());
        t = knee.value();
    }
    if (talk) core::log_line("Using t = " + std::to_string(t) + ".");
    if (talk) core::log_line("Computing top " + std::to_string(n_dim + 1) + " eigenpairs of P_sym...");

    StageClock eigen_clock;
    const std::size_t wanted = std::min(n_dim + 5, n - 1);
    auto pairs = operator_top_eigenpairs(sym.p_sym, wanted, seed);
    if (!pairs) return core::make_err(std::move(pairs).error());
    const TopEigenpairs& top = pairs.value();
    if (top.n_pairs() <= n_dim) return core::make_err(EmbeddingError::eigen_not_converged(top.n_pairs(), n_dim + 1));
    if (talk) core::log_line("Eigendecomposition done in " + eigen_clock.elapsed() + ".");

    auto [rows, isolated] = diffusion_coordinates<T>(top.values, top.vector_rows, top.n_pairs(), sym.sqrt_d, n_dim, t);
    if (isolated > 0) {
        core::log_line("Diffusion maps: " + std::to_string(isolated) +
                       (isolated == 1 ? " point has no kernel neighbours (zero degree) and was placed at the origin."
                                      : " points have no kernel neighbours (zero degree) and were placed at the "
                                        "origin."));
    }
    if (talk) core::log_line("Diffusion maps finished in " + total.elapsed() + ".");
    return core::DenseMatrix<T>::from_row_major(rows, n, n_dim);
}

template core::Result<core::DenseMatrix<float>, EmbeddingError> fit_diffusion_maps<float>(
    const core::DenseMatrix<float>&, std::optional<core::KnnResult<float>>, const DiffusionMapParams<float>&,
    std::uint64_t, std::uint64_t);
template core::Result<core::DenseMatrix<double>, EmbeddingError> fit_diffusion_maps<double>(
    const core::DenseMatrix<double>&, std::optional<core::KnnResult<double>>, const DiffusionMapParams<double>&,
    std::uint64_t, std::uint64_t);

}  // namespace quorvex::diffusion
