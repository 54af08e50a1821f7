/*
 * Runs PHATE end to end in a fixed order: neighbour graph, alpha-decay affinity K, diffusion
 * operator P, optional landmarks, a memory check, the diffusion time, the powered operator turned
 * into a potential, potential distances, and two-dimensional MDS. Without landmarks every step
 * works on all n points. With landmarks the powering, distances and MDS use the m x m landmark
 * operator, and Nystroem interpolation carries the result back to n points. Each large matrix is
 * replaced by an empty one once no later step reads it, to lower peak memory.
 */
#include "diffusion/phate_driver.h"

#include <utility>

#include "ann/dispatch.h"
#include "ann/neighbour_stage.h"
#include "core/distance_metric.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "core/text.h"
#include "diffusion/diffusion_operator.h"
#include "diffusion/landmarks.h"
#include "diffusion/mds.h"
#include "diffusion/optimal_t.h"
#include "diffusion/potential.h"
#include "graph/kernel_graph.h"
#include "linalg/entropy_curve.h"
#include "linalg/sparse_product.h"

namespace quorvex::diffusion {

using core::EmbeddingError;
using core::StageClock;

std::optional<MdsMethod> parse_mds_method(const std::string& text) {
    const std::string t = core::ascii_lower(text);
    if (t == "dense" || t == "sgd_dense") return MdsMethod::SgdDense;
    if (t == "classic") return MdsMethod::Classic;
    return std::nullopt;
}

namespace {

// MDS of the distance matrix into two dimensions (row-major result).
template <class T>
core::Result<std::vector<T>, EmbeddingError> run_mds(DistanceMatrix<T>&& d, MdsMethod method,
                                                     const SgdMdsParams<T>& sgd, std::uint64_t seed,
                                                     std::uint64_t verbose) {
    // classic_mds takes a const reference, so the matrix is moved into a local; on both branches
    // the distances are freed when run_mds returns.
    if (method == MdsMethod::Classic) {
        DistanceMatrix<T> local = std::move(d);
        return classic_mds(local, 2, seed);
    }
    return optimise_sgd_mds<T>(std::move(d), 2, sgd, std::nullopt, seed, verbose);
}

}  // namespace

template <class T>
core::Result<core::DenseMatrix<T>, EmbeddingError> fit_phate(const core::DenseMatrix<T>& data,
                                                             std::optional<core::KnnResult<T>> knn,
                                                             const PhateParams<T>& params, std::uint64_t seed,
                                                             std::uint64_t verbose) {
    if (params.n_dim != 2) core::fail("At the moment, this PHATE implementation only supports n_dim = 2");
    const bool talk = verbose == 1 || verbose == 2;
    const std::size_t n = data.nrow();
    // An unrecognised metric name falls back to squared Euclidean instead of failing.
    const core::DistanceMetric metric =
        core::parse_distance_metric(params.knn_params.dist_metric).value_or(core::DistanceMetric::SquaredEuclidean);
    // The landmark assignment and the potential distances measure only
    // squared Euclidean and cosine distances: refuse Manhattan up front.
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(EmbeddingError::from_ann(core::AnnError::distance_not_supported(metric)));
    StageClock total;

    core::KnnResult<T> neighbours;
    {
        // A caller-supplied knn is used instead of searching; otherwise knn_method runs with
        // params.k neighbours.
        auto found = ann::neighbours_or_search<T>(data, std::move(knn), params.k, params.knn_method,
                                                  params.knn_params, seed, static_cast<std::size_t>(verbose),
                                                  "Running (approximate) nearest neighbour search using " +
                                                      params.knn_method + "...");
        if (!found.ok()) return core::make_err(std::move(found).error());
        neighbours = std::move(found).value();
    }
    // The kernel needs distances, so their absence is an internal fault; no neighbour rows is
    // EmptyData.
    QV_CHECK(neighbours.dist.has_value(), "the neighbour graph has no distances");
    if (neighbours.indices.empty()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));

    if (talk) core::log_line("Calculating alpha decay affinities");
    linalg::CompressedSparseMatrix<T> k_matrix;
    {
        StageClock clock;
        graph::CooMatrix<T> g = graph::build_kernel_graph(neighbours.indices, *neighbours.dist, params.k,
                                                          params.decay, params.bandwidth_scale, params.thresh,
                                                          params.graph_symmetry);
        if (talk) core::log_line("Alpha decay affinity calculations done in: " + clock.elapsed() + ".");
        // The neighbour lists are dropped once the graph exists, before the CSR copy adds its own
        // storage.
        neighbours = core::KnnResult<T>{};
        linalg::CooMatrix<T> coo;
        // The graph's COO arrays are moved, not copied, into the linalg COO type that coo_to_csr
        // reads.
        coo.rows = std::move(g.rows);
        coo.cols = std::move(g.cols);
        coo.values = std::move(g.values);
        coo.n = g.n;
        k_matrix = linalg::coo_to_csr(coo);
    }
    linalg::CompressedSparseMatrix<T> p = build_diffusion_operator(k_matrix);

    std::optional<PhateLandmarks<T>> landmarks;
    // Landmarks are built only when m is given and below n; m ≥ n runs the full-point path. The
    // spectral SVD size passed is a fixed 100.
    if (params.n_landmarks && *params.n_landmarks < n) {
        const std::size_t m = *params.n_landmarks;
        if (talk) core::log_line(" Building " + std::to_string(m) + " landmarks...");
        StageClock clock;
        auto built = build_phate_landmarks(data, k_matrix, p, m, params.landmark_method,
                                           params.knn_params.dist_metric, seed, std::uint64_t{100}, verbose);
        if (!built) return core::make_err(std::move(built).error());
        landmarks = std::move(built).value();
        if (talk) core::log_line(" Landmarks generated in: " + clock.elapsed() + ".");
    }
    // K is last read by the landmark build, so it is released here.
    k_matrix = linalg::CompressedSparseMatrix<T>{};
    {
        // Every later step is quadratic in the operator's size (n points, or
        // m landmarks): refuse before the first of them if the memory cannot
        // be had.
        const linalg::CompressedSparseMatrix<T>& op = landmarks ? landmarks->landmark_operator : p;
        // When t comes from the knee search it is not yet known, so the estimate uses a power of
        // 2.
        const std::size_t t_bound = params.t_custom ? *params.t_custom : std::size_t{2};
        const std::string what = landmarks
                                     ? "Powering the landmark operator of " + std::to_string(op.nrow) + " landmarks"
                                     : "Powering the diffusion operator of " + std::to_string(op.nrow) + " points";
        auto ok = check_available_memory(full_road_peak_bytes<T>(op.nrow, op.nnz(), t_bound),
                                         what + " and the steps after it would");
        if (!ok) return core::make_err(std::move(ok).error());
    }

    std::size_t t;
    {
        StageClock clock;
        if (params.t_custom) {
            t = *params.t_custom;
        } else {
            if (talk) core::log_line("Finding optimal t (t_max=" + std::to_string(params.t_max) + ")...");
            // The knee is searched on L when landmarks exist, else on P.
            auto knee = landmarks ? find_landmark_optimal_t(*landmarks, params.t_max)
                                  : linalg::operator_knee_time(p, params.t_max);
            if (!knee) return core::make_err(std::move(knee).error());
            t = knee.value();
        }
        if (talk) core::log_line("Identified t = " + std::to_string(t) + " in " + clock.elapsed() + ".");
    }

    // An unknown MDS name runs SGD.
    const MdsMethod mds = parse_mds_method(params.mds_method).value_or(MdsMethod::SgdDense);
    StageClock mds_clock;
    std::vector<T> y;
    if (!landmarks) {
        SgdMdsParams<T> sgd;
        // mds_iter applies only here; the landmark path always uses 800.
        sgd.n_iter = params.mds_iter.value_or(800);
        sgd.pairs_per_iter = mds_pairs_per_iter(n);
        if (talk) core::log_line("Powering diffusion operator...");
        auto pt = linalg::sparse_matrix_power(p, t);
        if (!pt) return core::make_err(std::move(pt).error());
        // P is released once P^t exists.
        p = linalg::CompressedSparseMatrix<T>{};
        // The potential replaces the powered values in place.
        linalg::CompressedSparseMatrix<T> u = std::move(pt).value();
        transform_potential(u, params.gamma);
        if (talk)
            core::log_line("Potential shape: " + std::to_string(u.nrow) + " \u00d7 " +
                           std::to_string(u.ncol) + " - calculated in " + mds_clock.elapsed() + ".");
        if (talk)
            core::log_line(mds == MdsMethod::Classic ? "Computing pairwise distances, running classic MDS..."
                                                     : "Computing pairwise distances, running SGD-MDS...");
        // unstored_potential gives the potential of entries the sparse matrix does not store.
        auto d = potential_distances(u, metric, unstored_potential(params.gamma));
        if (!d) return core::make_err(std::move(d).error());
        // The dense distance matrix now carries what MDS needs, so the potential is freed.
        u = linalg::CompressedSparseMatrix<T>{};
        auto r = run_mds(std::move(d).value(), mds, sgd, seed, verbose);
        if (!r) return core::make_err(std::move(r).error());
        y = std::move(r).value();
    } else {
        const std::size_t m = landmarks->n_landmarks;
        SgdMdsParams<T> sgd;
        sgd.n_iter = 800;
        sgd.pairs_per_iter = mds_pairs_per_iter(m);
        // The landmarks hold L and the weights, so P is not needed on this path.
        p = linalg::CompressedSparseMatrix<T>{};
        if (talk) core::log_line("Powering landmark operator (" + std::to_string(m) + " landmarks)...");
        auto lt = power_landmark_operator(*landmarks, t);
        if (!lt) return core::make_err(std::move(lt).error());
        linalg::CompressedSparseMatrix<T> u = std::move(lt).value();
        transform_potential(u, params.gamma);
        if (talk)
            core::log_line("Landmark potential shape: " + std::to_string(u.nrow) + " \u00d7 " +
                           std::to_string(u.ncol) + " - calculated in " + mds_clock.elapsed() + ".");
        if (talk) core::log_line("Computing landmark pairwise distances...");
        auto d = potential_distances(u, metric, unstored_potential(params.gamma));
        if (!d) return core::make_err(std::move(d).error());
        if (talk) core::log_line("Running MDS on landmarks...");
        auto r = run_mds(std::move(d).value(), mds, sgd, seed, verbose);
        if (!r) return core::make_err(std::move(r).error());
        if (talk) core::log_line("Interpolating to full N points via Nystr\u00f6m...");
        // Interpolation turns the m x 2 landmark layout into n rows using the point-to-landmark
        // weights.
        y = nystroem_interpolate(*landmarks, r.value(), 2);
    }
    if (talk) core::log_line("Ran MDS in " + mds_clock.elapsed() + ".");
    if (talk) core::log_line("Finished running PHATE in " + total.elapsed() + ".");
    // Both branches yield row-major data with two columns, so y.size() / 2 is the row count.
    return core::DenseMatrix<T>::from_row_major(y, y.size() / 2, 2);
}

template core::Result<core::DenseMatrix<float>, EmbeddingError> fit_phate<float>(
    const core::DenseMatrix<float>&, std::optional<core::KnnResult<float>>, const PhateParams<float>&, std::uint64_t,
    std::uint64_t);
template core::Result<core::DenseMatrix<double>, EmbeddingError> fit_phate<double>(
    const core::DenseMatrix<double>&, std::optional<core::KnnResult<double>>, const PhateParams<double>&,
    std::uint64_t, std::uint64_t);

}  // namespace quorvex::diffusion
