/*
 * Chooses PHATE landmarks, assigns each point to one, and builds the landmark operator plus the
 * weights that carry a landmark embedding back to the points. Random and density selection pick
 * data rows and assign every point to its nearest picked row. Spectral selection instead clusters
 * a diffusion-projected SVD basis with k-means and uses the cluster labels. build_phate_landmarks
 * then sums diffusion rows per landmark, row-normalises that matrix and its transpose, and
 * multiplies them into the m x m operator. power_landmark_operator and nystroem_interpolate
 * consume that result afterwards.
 */
#include "diffusion/landmarks.h"

#include <cmath>
#include <limits>
#include <set>

#include "cluster/kmeans.h"
#include "cluster/kmeans_utils.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/sampling.h"
#include "core/text.h"
#include "diffusion/sampling.h"
#include "distance/kernels.h"
#include "linalg/randomised_svd.h"
#include "linalg/row_ops.h"
#include "linalg/sparse_product.h"

namespace quorvex::diffusion {

using core::EmbeddingError;

std::optional<LandmarkMethod> parse_landmark_method(const std::string& name, std::optional<std::uint64_t> seed,
                                                    std::optional<std::uint64_t> n_svd) {
    // Method names are matched case-insensitively. The payload is the SVD rank for spectral
    // (default 10) and the seed for density and random (default 42). Any other name gives nullopt.
    const std::string t = core::ascii_lower(name);
    if (t == "spectral") return LandmarkMethod{LandmarkMethod::Kind::Spectral, n_svd.value_or(10)};
    if (t == "density") return LandmarkMethod{LandmarkMethod::Kind::Density, seed.value_or(42)};
    if (t == "random") return LandmarkMethod{LandmarkMethod::Kind::Random, seed.value_or(42)};
    return std::nullopt;
}

std::vector<std::size_t> sample_landmark_indices(std::size_t start, std::size_t end, std::size_t count,
                                                 std::uint64_t seed) {
    core::ChaCha12 rng(seed);
    // A reversed range is read as empty rather than letting the unsigned subtraction wrap.
    const std::size_t length = end < start ? 0 : end - start;
    std::vector<std::size_t> out = core::sample_distinct_indices(rng, length, count);
    // Indices are drawn in 0 .. length and then shifted by start into the requested range. A fixed
    // seed repeats the same draw.
    for (auto& i : out) i += start;
    return out;
}

template <class T>
RowMajorData<T> copy_rows_row_major(const core::DenseMatrix<T>& matrix) {
    return RowMajorData<T>{matrix.to_row_major(), matrix.nrow(), matrix.ncol()};
}

template <class T>
std::size_t nearest_landmark(const T* point, T point_norm, const std::vector<T>& landmark_rows,
                             const std::vector<T>& landmark_norms, core::DistanceMetric metric, std::size_t m,
                             std::size_t d) {
    std::size_t best = 0;
    // Starting at infinity lets the first finite distance win. The strict comparison below keeps
    // the lower landmark index on ties. A NaN distance never replaces the best, so all-NaN
    // distances return landmark 0.
    T best_dist = std::numeric_limits<T>::infinity();
    for (std::size_t j = 0; j < m; ++j) {
        const T* row = landmark_rows.data() + j * d;
        T dist;
        switch (metric) {
            case core::DistanceMetric::SquaredEuclidean:
                dist = distance::squared_euclidean(point, row, d);
                break;
            case core::DistanceMetric::Cosine:
                // Cosine distance is 1 minus the cosine similarity, using norms computed once by
                // the caller rather than per pair.
                dist = T(1) - distance::dot(point, row, d) / (landmark_norms[j] * point_norm);
                break;
            default:
                // Only squared Euclidean and cosine are handled; any other metric ends the run
                // through core::fail.
                core::fail("PHATE Landmark does not support Manhattan distance.");
        }
        if (best_dist > dist) {
            best = j;
            best_dist = dist;
        }
    }
    return best;
}

namespace {

// Landmark of every point: the nearest of the chosen landmark points.
template <class T>
std::vector<std::size_t> assign_to_landmarks(const RowMajorData<T>& x, const std::vector<std::size_t>& landmarks,
                                             core::DistanceMetric metric) {
    const std::size_t m = landmarks.size(), d = x.d;
    std::vector<T> rows(m * d);
    // Landmark rows are gathered into one contiguous m x d block so that each distance loop reads
    // consecutive memory.
    for (std::size_t j = 0; j < m; ++j)
        std::copy(x.values.begin() + static_cast<std::ptrdiff_t>(landmarks[j] * d),
                  x.values.begin() + static_cast<std::ptrdiff_t>((landmarks[j] + 1) * d),
                  rows.begin() + static_cast<std::ptrdiff_t>(j * d));
    std::vector<T> point_norms, landmark_norms;
    // Norms are computed only for cosine. Under squared Euclidean both norm vectors stay empty,
    // and the point norm passed below is an unused 0.
    if (metric == core::DistanceMetric::Cosine) {
        core::parallel_map(x.n, point_norms, [&](std::size_t i) { return distance::l2_norm(x.values.data() + i * d, d); },
                           256);
        core::parallel_map(m, landmark_norms, [&](std::size_t j) { return distance::l2_norm(rows.data() + j * d, d); },
                           256);
    }
    std::vector<std::size_t> out;
    core::parallel_map(
        x.n, out,
        [&](std::size_t i) {
            const T norm = point_norms.empty() ? T(0) : point_norms[i];
            return nearest_landmark(x.values.data() + i * d, norm, rows, landmark_norms, metric, m, d);
        },
        64);
    return out;
}

}  // namespace

template <class T>
core::Result<std::vector<std::size_t>, EmbeddingError> density_landmark_indices(
    const linalg::CompressedSparseMatrix<T>& affinity, std::size_t m, std::uint64_t seed, const char* no_draw_text) {
    std::vector<double> weights;
    core::parallel_map(
        affinity.nrow, weights,
        [&](std::size_t i) {
            T sum = T(0);
            for (std::size_t e = affinity.indptr[i]; e < affinity.indptr[i + 1]; ++e) sum += affinity.data[e];
            // A point's weight is the square root of its affinity row sum, taken in double for the
            // sampler. For example, a row sum of 9 gives weight 3.
            return std::sqrt(static_cast<double>(sum));
        },
        256);
    // No points, a NaN or negative weight, all weights zero or an infinite
    // total admit no weighted draw at all.
    const auto sampler = WeightedIndexSampler::create(weights);
    if (!sampler) core::fail(no_draw_text);
    // Fewer than m points of positive weight would keep the draw going forever.
    std::size_t positive = 0;
    for (double w : weights)
        if (w > 0.0) ++positive;
    // For example, weights [0, 1, 2] allow m = 2, while m = 3 is refused here before the loop
    // below starts.
    if (positive < m)
        return core::make_err(EmbeddingError::invalid_input("density landmarks: only " + std::to_string(positive) +
                                                            " points have a positive degree, " +
                                                            std::to_string(m) + " requested"));
    core::ChaCha12 rng(seed);
    std::set<std::size_t> chosen;
    while (chosen.size() < m) chosen.insert(sampler->draw(rng));
    return std::vector<std::size_t>(chosen.begin(), chosen.end());
}

template <class T>
core::Result<PhateLandmarks<T>, EmbeddingError> build_phate_landmarks(
    const core::DenseMatrix<T>& data, const linalg::CompressedSparseMatrix<T>& affinity,
    const linalg::CompressedSparseMatrix<T>& diffusion, std::size_t m, const std::string& method_name,
    const std::string& metric_name, std::uint64_t seed, std::optional<std::uint64_t> n_svd, std::uint64_t verbose) {
    // Verbose level 1 gives progress lines, and only level 2 adds the detail lines and the k-means
    // verbosity.
    const bool talk = verbose == 1 || verbose == 2;
    const bool detail = verbose == 2;
    const LandmarkMethod method =
        parse_landmark_method(method_name, seed, n_svd).value_or(LandmarkMethod{LandmarkMethod::Kind::Spectral, 100});
    const core::DistanceMetric metric =
        core::parse_distance_metric(metric_name).value_or(core::DistanceMetric::SquaredEuclidean);
    const std::size_t n = data.nrow();
    // Only random and density measure distances to picked data rows, so only they reject Manhattan
    // and check 1 <= m <= n here. Spectral works in squared Euclidean on the embedding and is not
    // checked against n at this point.
    const bool by_point = method.kind != LandmarkMethod::Kind::Spectral;
    if (by_point && metric == core::DistanceMetric::Manhattan)
        return core::make_err(EmbeddingError::from_ann(core::AnnError::distance_not_supported(metric)));
    if (by_point && (m == 0 || m > n))
        return core::make_err(EmbeddingError::invalid_input("landmarks: " + std::to_string(m) +
                                                            " landmarks requested from " + std::to_string(n) +
                                                            " points; the count must lie in 1 .. " +
                                                            std::to_string(n) + "."));

    const RowMajorData<T> x = copy_rows_row_major(data);
    std::vector<std::size_t> assignments;
    switch (method.kind) {
        case LandmarkMethod::Kind::Random: {
            if (talk) core::log_line(" Using random selection of landmarks.");
            const std::vector<std::size_t> chosen = sample_landmark_indices(0, n, m, method.payload);
            assignments = assign_to_landmarks(x, chosen, metric);
            break;
        }
        case LandmarkMethod::Kind::Density: {
            if (talk) core::log_line(" Using degree-weighted (density) selection of landmarks.");
            auto chosen = density_landmark_indices(affinity, m, method.payload,
                                                   "Failed to create weighted index. Check affinity matrix for "
                                                   "negative/NaN values.");
            if (!chosen) return core::make_err(std::move(chosen).error());
            assignments = assign_to_landmarks(x, chosen.value(), metric);
            break;
        }
        case LandmarkMethod::Kind::Spectral: {
            if (talk) core::log_line(" Using spectral detection of landmarks.");
            // The SVD is seeded with the caller's seed, while the payload supplies the rank.
            auto svd = linalg::sparse_randomised_svd(affinity, static_cast<std::size_t>(method.payload), seed);
            if (!svd) return core::make_err(std::move(svd).error());
            if (detail) core::log_line(" Finished calculation of randomised SVD on the affinity matrix.");
            const core::DenseMatrix<T>& v = svd.value().v;
            const std::size_t r = v.ncol();
            // Projecting the right singular vectors through the diffusion operator gives an n x r
            // row-major embedding y, which k-means then clusters into m groups.
            const std::vector<T> y = linalg::csr_times_dense(diffusion, v.to_row_major(), r);
            const cluster::KMeansConfig config{30, cluster::KMeansAssignment::Auto, std::nullopt, false};
            auto centroids = cluster::fit_kmeans(y, r, n, m, core::DistanceMetric::SquaredEuclidean, config, seed,
                                                 verbose == 2);
            if (!centroids) return core::make_err(EmbeddingError::from_ann(std::move(centroids).error()));
            if (detail) core::log_line(" Centroids identified.");
            const std::vector<cluster::Label> labels = cluster::assign_to_centroids(
                y, std::vector<T>{}, r, n, centroids.value(), std::vector<T>{}, m,
                core::DistanceMetric::SquaredEuclidean);
            // k-means labels are widened into the same index vector that the random and density
            // branches fill, so the code below treats all three branches the same way.
            assignments.assign(labels.begin(), labels.end());
            if (talk) core::log_line(" Landmark assignments done.");
            break;
        }
    }

    // Points are grouped by landmark. A landmark that no point chose keeps an empty list and
    // produces an empty operator row.
    std::vector<std::vector<std::size_t>> clusters(m);
    for (std::size_t i = 0; i < n; ++i) {
        QV_CHECK(assignments[i] < m, "landmark assignment out of range");
        clusters[assignments[i]].push_back(i);
    }
    std::vector<linalg::SparseRow<T>> rows(m);
    core::parallel_for(
        0, m,
        [&](std::size_t j) {
            // Row j of p_mn is the sum of the diffusion rows of the points assigned to landmark j.
            auto sums = linalg::sum_selected_rows(diffusion, clusters[j]);
            rows[j] = linalg::SparseRow<T>{std::move(sums.columns), std::move(sums.sums)};
        },
        8);
    // The per-cluster lists and sparse rows are dropped once p_mn is built, so they are not held
    // through the transpose and the product.
    clusters.clear();
    linalg::CompressedSparseMatrix<T> p_mn = linalg::csr_from_rows(rows, diffusion.ncol);
    rows.clear();
    // The transpose is taken before p_mn is normalised, so p_nm starts from the raw sums and not
    // from rows already scaled to 1.
    linalg::CompressedSparseMatrix<T> p_nm = linalg::csr_transpose(p_mn);
    if (auto r = linalg::normalise_rows(p_mn); !r) return core::make_err(std::move(r).error());
    if (auto r = linalg::normalise_rows(p_nm); !r) return core::make_err(std::move(r).error());
    // The m x m landmark operator is p_mn (m x n) times p_nm (n x m), each row-normalised
    // beforehand.
    auto l = linalg::sparse_matmul(p_mn, p_nm);
    if (!l) return core::make_err(std::move(l).error());

    PhateLandmarks<T> out;
    out.method = method;
    out.assignments = std::move(assignments);
    out.landmark_operator = std::move(l).value();
    out.point_to_landmark = std::move(p_nm);
    out.n_landmarks = m;
    return out;
}

template <class T>
core::Result<linalg::CompressedSparseMatrix<T>, EmbeddingError> power_landmark_operator(
    const PhateLandmarks<T>& landmarks, std::size_t t) {
    // A zero power is refused. t = 1 returns a copy without running a matrix power.
    if (t == 0) return core::make_err(EmbeddingError::non_positive_power(0));
    if (t == 1) return landmarks.landmark_operator;
    return linalg::sparse_matrix_power(landmarks.landmark_operator, t);
}

template <class T>
std::vector<T> landmark_weighted_average(const linalg::CompressedSparseMatrix<T>& w,
                                         const std::vector<T>& landmark_embedding, std::size_t dim) {
    QV_CHECK(!landmark_embedding.empty() && dim > 0, "Nystroem interpolation needs a landmark embedding");
    // The landmark count is inferred from the embedding size. For example, 12 values with dim 2
    // means 6 landmarks.
    const std::size_t m = landmark_embedding.size() / dim;
    const std::size_t n = w.nrow;
    std::vector<T> out(n * dim, T(0));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t e = w.indptr[i]; e < w.indptr[i + 1]; ++e) {
            const std::size_t j = w.indices[e];
            QV_CHECK(j < m, "Nystroem interpolation: landmark index beyond the embedding");
            // For example, weight 0.25 on landmark 0 at (4, 0) plus weight 0.75 on landmark 2 at
            // (0, 8) gives (1, 6).
            for (std::size_t c = 0; c < dim; ++c) out[i * dim + c] += w.data[e] * landmark_embedding[j * dim + c];
        }
    }
    return out;
}

template <class T>
std::vector<T> nystroem_interpolate(const PhateLandmarks<T>& landmarks, const std::vector<T>& landmark_embedding,
                                    std::size_t dim) {
    // The point-to-landmark matrix is the row-normalised transpose built in build_phate_landmarks,
    // so each point gets a weighted average of its landmarks' embeddings.
    return landmark_weighted_average(landmarks.point_to_landmark, landmark_embedding, dim);
}

#define QV_INSTANTIATE(T)                                                                                         \
    template RowMajorData<T> copy_rows_row_major<T>(const core::DenseMatrix<T>&);                                 \
    template std::size_t nearest_landmark<T>(const T*, T, const std::vector<T>&, const std::vector<T>&,           \
                                             core::DistanceMetric, std::size_t, std::size_t);                     \
    template core::Result<PhateLandmarks<T>, EmbeddingError> build_phate_landmarks<T>(                            \
        const core::DenseMatrix<T>&, const linalg::CompressedSparseMatrix<T>&,                                    \
        const linalg::CompressedSparseMatrix<T>&, std::size_t, const std::string&, const std::string&,            \
        std::uint64_t, std::optional<std::uint64_t>, std::uint64_t);                                              \
    template core::Result<linalg::CompressedSparseMatrix<T>, EmbeddingError> power_landmark_operator<T>(          \
        const PhateLandmarks<T>&, std::size_t);                                                                   \
    template std::vector<T> nystroem_interpolate<T>(const PhateLandmarks<T>&, const std::vector<T>&, std::size_t); \
    template std::vector<T> landmark_weighted_average<T>(const linalg::CompressedSparseMatrix<T>&,                \
                                                         const std::vector<T>&, std::size_t);                     \
    template core::Result<std::vector<std::size_t>, EmbeddingError> density_landmark_indices<T>(                   \
        const linalg::CompressedSparseMatrix<T>&, std::size_t, std::uint64_t, const char*);
// Explicit instantiations for float and double make these definitions available to other
// translation units; other element types are not instantiated here.
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::diffusion
