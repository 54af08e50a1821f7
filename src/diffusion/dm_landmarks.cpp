/*
 * Builds the landmark half of landmark diffusion maps. It picks landmark indices at random, by
 * density from the affinity, or spectrally through a randomised SVD and k-means, and copies their
 * rows. From those rows it builds two sparse matrices. The landmark operator comes from a kmknn
 * search among the landmarks, a Gaussian kernel, alpha normalisation and the symmetric operator.
 * The point-to-landmark matrix holds each point's normalised weights to its nearest landmarks.
 * Both matrices, the chosen indices and the operator's square-root degrees go into DmLandmarks for
 * the eigen and extension stages.
 */
#include "diffusion/dm_landmarks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ann/dispatch.h"
#include "ann/knn_params.h"
#include "cluster/kmeans.h"
#include "cluster/kmeans_utils.h"
#include "core/sampling.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/stage_clock.h"
#include "diffusion/dm_operator.h"
#include "distance/kernels.h"
#include "linalg/randomised_svd.h"

namespace quorvex::diffusion {

using core::EmbeddingError;

namespace {

// The most central member of every k-means cluster of the spectral
// features affinity x V, completed to m points from a shuffle of the rest.
template <class T>
core::Result<std::vector<std::size_t>, EmbeddingError> spectral_landmark_indices(
    const linalg::CompressedSparseMatrix<T>& affinity, std::size_t m, std::size_t rank, std::uint64_t seed,
    std::uint64_t verbose) {
    const std::size_t n = affinity.nrow;
    // rank comes from the parsed method's payload. The feature width r is read from the returned
    // v, so the code follows whatever rank the SVD delivered.
    auto svd = linalg::sparse_randomised_svd(affinity, rank, seed);
    if (!svd) return core::make_err(std::move(svd).error());
    const core::DenseMatrix<T>& v = svd.value().v;
    const std::size_t r = v.ncol();
    // Each point's spectral feature is its affinity row times V, held as a row-major n x r array.
    const std::vector<T> y = linalg::csr_times_dense(affinity, v.to_row_major(), r);
    const cluster::KMeansConfig config{30, cluster::KMeansAssignment::Auto, std::nullopt, false};
    auto fitted =
        cluster::fit_kmeans(y, r, n, m, core::DistanceMetric::SquaredEuclidean, config, seed, verbose == 2);
    // k-means errors arrive in the ANN error type and are wrapped as an EmbeddingError.
    if (!fitted) return core::make_err(EmbeddingError::from_ann(std::move(fitted).error()));
    const std::vector<T>& centroids = fitted.value();
    // fit_kmeans yields only centroids, so each point is assigned to its nearest centroid here, by
    // the same distance used just below.
    const std::vector<cluster::Label> labels = cluster::assign_to_centroids(
        y, std::vector<T>{}, r, n, centroids, std::vector<T>{}, m, core::DistanceMetric::SquaredEuclidean);

    // One pass in increasing point order: the first member starts as the
    // best, a later one wins only when strictly closer (so NaN never wins).
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> best(m, kNone);
    std::vector<T> best_dist(m, T(0));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = static_cast<std::size_t>(labels[i]);
        QV_CHECK(c < m, "spectral landmarks: cluster label out of range");
        const T dist = distance::squared_euclidean(y.data() + i * r, centroids.data() + c * r, r);
        if (best[c] == kNone || dist < best_dist[c]) {
            best[c] = i;
            best_dist[c] = dist;
        }
    }
    std::vector<std::size_t> chosen;
    std::vector<char> taken(n, 0);
    chosen.reserve(m);
    for (std::size_t c = 0; c < m; ++c) {
        // An empty cluster (kNone) adds nothing, and a point that is already taken is skipped. Any
        // shortfall below m is filled from the shuffle that follows.
        if (best[c] == kNone || taken[best[c]]) continue;
        taken[best[c]] = 1;
        chosen.push_back(best[c]);
    }
    if (chosen.size() < m) {
        std::vector<std::size_t> rest;
        rest.reserve(n - chosen.size());
        for (std::size_t i = 0; i < n; ++i)
            if (!taken[i]) rest.push_back(i);
        // Seeding with seed + 1 gives this shuffle a stream different from the seed passed to the
        // SVD and to k-means.
        core::ChaCha12 rng(seed + 1);
        core::shuffle(rng, rest);
        // Takes points from the back of the shuffled rest. Because callers require m < n, the rest
        // always holds enough points, so m indices come back.
        while (chosen.size() < m && !rest.empty()) {
            chosen.push_back(rest.back());
            rest.pop_back();
        }
    }
    return chosen;
}

}  // namespace

// Returns one point's kernel row over the m landmarks. It measures the distance to every landmark,
// keeps the k2 nearest, and sets the bandwidth from the k2-th distance. Weights below thresh are
// dropped, the rest are scaled to sum 1, and columns come out in increasing landmark order.
// nullopt signals a NaN distance.
template <class T>
std::optional<linalg::SparseRow<T>> point_to_landmark_row(const T* point, T point_norm, const T* landmark_rows,
                                                          const T* landmark_norms, std::size_t m, std::size_t d,
                                                          core::DistanceMetric metric, std::size_t k2,
                                                          T bandwidth_scale, T thresh) {
    QV_CHECK(metric == core::DistanceMetric::SquaredEuclidean || metric == core::DistanceMetric::Cosine,
             "point-to-landmark weights know only squared Euclidean and cosine distances");
    // The thread_local buffer is reused by every call on the same thread inside parallel_map, and
    // its first m entries are rewritten on each call.
    thread_local std::vector<std::pair<T, std::size_t>> pairs;
    pairs.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
        const T* l = landmark_rows + j * d;
        T dist;
        if (metric == core::DistanceMetric::SquaredEuclidean) {
            dist = distance::squared_euclidean(point, l, d);
        } else {
            const T norms = point_norm * landmark_norms[j];
            // Cosine distance is 1 - cos. A zero-norm point or landmark gets distance 0, so it
            // ranks as nearest.
            dist = norms > T(0) ? T(1) - distance::dot(point, l, d) / norms : T(0);
        }
        // One NaN abandons the whole row; build_dm_landmarks turns that into an invalid_input
        // error naming the point.
        if (std::isnan(dist)) return std::nullopt;
        pairs[j] = {dist, j};
    }
    // (distance, landmark) is the order of a stable sort by distance.
    const std::size_t keep = std::min(k2, m);
    // Pairs with equal distance compare by landmark index, so ties resolve the same way on every
    // run.
    std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(keep), pairs.end());
    linalg::SparseRow<T> row;
    // The caller passes k2 >= 1, so keep is 0 only when m is 0, which gives an empty row.
    if (keep == 0) return row;
    const T r = pairs[keep - 1].first;
    const T eps = std::numeric_limits<T>::epsilon();
    const bool euclidean = metric == core::DistanceMetric::SquaredEuclidean;
    // r is the k2-th smallest distance. Squared Euclidean scales it by bandwidth_scale squared and
    // cosine by bandwidth_scale, so r = 4 with scale 1.5 gives s = 9. The epsilon floor keeps s
    // nonzero when every kept distance is 0.
    const T s = std::max(eps, euclidean ? r * (bandwidth_scale * bandwidth_scale) : r * bandwidth_scale);
    std::vector<std::pair<std::size_t, T>> kept;
    kept.reserve(keep);
    T sum = T(0);
    for (std::size_t q = 0; q < keep; ++q) {
        const T dist = pairs[q].first;
        // The squared Euclidean distance enters as exp(-d/s); the cosine distance is squared
        // first, as exp(-(d/s)^2).
        const T w = euclidean ? std::exp(-dist / s) : std::exp(-(dist / s) * (dist / s));
        // The negated comparison also drops a NaN weight.
        if (!(w >= thresh)) continue;
        kept.emplace_back(pairs[q].second, w);
        sum += w;
    }
    // If every weight falls below thresh, the row stays empty instead of raising an error.
    if (sum > T(0))
        for (auto& e : kept) e.second /= sum;
    // Sorting by landmark column gives the increasing column order the CSR row is built in.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    row.columns.reserve(kept.size());
    row.values.reserve(kept.size());
    for (const auto& e : kept) {
        row.columns.push_back(e.first);
        row.values.push_back(e.second);
    }
    return row;
}

template <class T>
core::Result<DmLandmarks<T>, EmbeddingError> build_dm_landmarks(
    const core::DenseMatrix<T>& data, const linalg::CompressedSparseMatrix<T>* affinity, std::size_t m,
    const std::string& method_name, const std::string& metric_name, T alpha_norm, std::size_t k, T bandwidth_scale,
    T thresh, const std::string& graph_symmetry, std::uint64_t seed, std::optional<std::uint64_t> n_svd,
    std::uint64_t verbose) {
    const bool talk = verbose == 1 || verbose == 2;
    core::StageClock clock;
    // The row-major copy makes each point's d values contiguous for the row copies and the
    // distance kernels.
    const RowMajorData<T> x = copy_rows_row_major(data);
    const std::size_t n = x.n, d = x.d;
    // For n = 10 the accepted range is 2 .. 9; for n = 0 the message prints 2 .. 0.
    if (m < 2 || m >= n)
        return core::make_err(EmbeddingError::invalid_input(
            "diffusion-map landmarks: " + std::to_string(m) + " landmarks requested from " + std::to_string(n) +
            " points; the count must lie in 2 .. " + std::to_string(n == 0 ? 0 : n - 1) + "."));
    // An unknown method name falls back to spectral selection with rank 100, and an unknown metric
    // falls back to squared Euclidean.
    const LandmarkMethod method =
        parse_landmark_method(method_name, seed, n_svd).value_or(LandmarkMethod{LandmarkMethod::Kind::Spectral, 100});
    const core::DistanceMetric metric =
        core::parse_distance_metric(metric_name).value_or(core::DistanceMetric::SquaredEuclidean);

    std::vector<std::size_t> chosen;
    switch (method.kind) {
        case LandmarkMethod::Kind::Random:
            if (talk) core::log_line(" Using random landmark selection.");
            // Random selection is the only method that reads no affinity, which is why the driver
            // may skip the full kernel.
            chosen = sample_landmark_indices(0, n, m, seed);
            break;
        case LandmarkMethod::Kind::Density: {
            if (talk) core::log_line(" Using density landmark selection.");
            QV_CHECK(affinity != nullptr, "density landmarks require affinity matrix");
            auto drawn =
                density_landmark_indices(*affinity, m, seed, "Failed to create weighted index for density landmarks");
            if (!drawn) return core::make_err(std::move(drawn).error());
            chosen = std::move(drawn).value();
            break;
        }
        case LandmarkMethod::Kind::Spectral: {
            if (talk) core::log_line(" Using spectral landmark selection.");
            QV_CHECK(affinity != nullptr, "spectral landmarks require affinity matrix");
            auto found =
                spectral_landmark_indices(*affinity, m, static_cast<std::size_t>(method.payload), seed, verbose);
            if (!found) return core::make_err(std::move(found).error());
            chosen = std::move(found).value();
            break;
        }
    }
    // The spectral fill stops only when the data runs out, and m < n was checked above, so mm
    // equals m there.
    const std::size_t mm = chosen.size();  // m, or fewer only when the data ran out

    std::vector<T> rows(mm * d);
    for (std::size_t j = 0; j < mm; ++j)
        std::copy(x.values.begin() + static_cast<std::ptrdiff_t>(chosen[j] * d),
                  x.values.begin() + static_cast<std::ptrdiff_t>((chosen[j] + 1) * d),
                  rows.begin() + static_cast<std::ptrdiff_t>(j * d));

    // The landmark operator: kMkNN among the landmarks, Gaussian kernel,
    // density normalisation, symmetric operator.
    DmLandmarks<T> out;
    {
        // A landmark cannot be its own neighbour, so the count is clamped to mm - 1 and at least
        // 1. With k = 15 and mm = 10 it is 9.
        const std::size_t k_land = std::max<std::size_t>(1, std::min(k, mm == 0 ? 0 : mm - 1));
        ann::KnnParams<T> knn_params;
        // The landmark search takes the caller's metric name as given, while the parsed metric,
        // with its fallback, drives the point weights below.
        knn_params.dist_metric = metric_name;
        knn_params.ef_construction = 200;
        auto found = ann::search_nearest_neighbours<T>(core::DenseMatrix<T>::from_row_major(rows, mm, d), k_land,
                                                       "kmknn", knn_params, seed, static_cast<std::size_t>(verbose));
        if (!found) return core::make_err(std::move(found).error());
        core::KnnResult<T> nn = std::move(found).value();
        QV_CHECK(nn.dist.has_value(), "the landmark neighbour graph has no distances");
        const linalg::CompressedSparseMatrix<T> kernel =
            gaussian_kernel_csr(nn.indices, *nn.dist, k_land, bandwidth_scale, thresh, graph_symmetry);
        auto k_alpha = alpha_normalise(kernel, alpha_norm);
        if (!k_alpha) return core::make_err(std::move(k_alpha).error());
        auto op = symmetric_diffusion_operator(k_alpha.value());
        if (!op) return core::make_err(std::move(op).error());
        out.landmark_operator = std::move(op.value().p_sym);
        out.sqrt_degrees = std::move(op.value().sqrt_d);
    }

    // The point-to-landmark kernel (rows computed in parallel, joined in
    // point order).
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(EmbeddingError::from_ann(core::AnnError::distance_not_supported(metric)));
    std::vector<T> point_norms, landmark_norms;
    // Norms are computed only for cosine. Other metrics pass 0 and nullptr, which
    // point_to_landmark_row reads only on its cosine path.
    if (metric == core::DistanceMetric::Cosine) {
        core::parallel_map(n, point_norms, [&](std::size_t i) { return distance::l2_norm(x.values.data() + i * d, d); },
                           256);
        core::parallel_map(mm, landmark_norms, [&](std::size_t j) { return distance::l2_norm(rows.data() + j * d, d); },
                           256);
    }
    // Here k2 may reach mm, because a point can weigh every landmark: k = 15 with mm = 10 gives
    // 10.
    const std::size_t k2 = std::max<std::size_t>(1, std::min(k, mm));
    std::vector<std::optional<linalg::SparseRow<T>>> weights;
    core::parallel_map(
        n, weights,
        [&](std::size_t i) {
            return point_to_landmark_row(x.values.data() + i * d, point_norms.empty() ? T(0) : point_norms[i],
                                         rows.data(), landmark_norms.empty() ? nullptr : landmark_norms.data(), mm,
                                         d, metric, k2, bandwidth_scale, thresh);
        },
        64);
    std::vector<T> values;
    std::vector<std::size_t> columns;
    std::vector<std::size_t> offsets{0};
    offsets.reserve(n + 1);
    // Rows are joined serially in point order, so the CSR does not depend on which thread computed
    // each row. Each row is released once copied.
    for (std::size_t i = 0; i < n; ++i) {
        // The message reports the point 1-based.
        if (!weights[i])
            return core::make_err(EmbeddingError::invalid_input(
                "diffusion-map landmarks: point " + std::to_string(i + 1) +
                " has a NaN distance to a landmark; check the data for non-finite values."));
        values.insert(values.end(), weights[i]->values.begin(), weights[i]->values.end());
        columns.insert(columns.end(), weights[i]->columns.begin(), weights[i]->columns.end());
        offsets.push_back(values.size());
        weights[i].reset();
    }
    // The result is n x mm: one row per point and one column per landmark.
    out.point_to_landmark = linalg::csr_from_parts(values, columns, offsets, n, mm);
    out.method = method;
    out.landmark_indices = std::move(chosen);
    out.n_landmarks = mm;
    if (talk) core::log_line(" Finished landmark generation in " + clock.elapsed());
    return out;
}

// Instantiates both templates for float and double, the types the drivers use.
#define QV_INSTANTIATE(T)                                                                                         \
    template core::Result<DmLandmarks<T>, EmbeddingError> build_dm_landmarks<T>(                                  \
        const core::DenseMatrix<T>&, const linalg::CompressedSparseMatrix<T>*, std::size_t, const std::string&,   \
        const std::string&, T, std::size_t, T, T, const std::string&, std::uint64_t, std::optional<std::uint64_t>, \
        std::uint64_t);                                                                                           \
    template std::optional<linalg::SparseRow<T>> point_to_landmark_row<T>(                                        \
        const T*, T, const T*, const T*, std::size_t, std::size_t, core::DistanceMetric, std::size_t, T, T);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::diffusion
