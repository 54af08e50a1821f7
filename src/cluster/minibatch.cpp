/*
 * Fits mini-batch k-means on a float matrix copied into row-major order. After the metric and
 * sizes are checked, it precomputes row norms and seeds centroids: k-means|| for k up to 200, a
 * seeded pick of distinct rows above that. Each iteration then takes the next b rows of a seeded
 * shuffled order and assigns them to the nearest centroids. It moves every centroid that received
 * rows towards their mean at a rate that decays with the rows it has absorbed. The loop stops
 * after max_iters, or once the largest squared move is within drift_threshold. Every row is then
 * labelled against the final centroids, whose norms are refreshed after each move because
 * assignment reads them.
 */
#include "cluster/minibatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cluster/centroid_update.h"
#include "cluster/kmeans_utils.h"
#include "cluster/parallel_work.h"
#include "cluster/seeding.h"
#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/sampling.h"

namespace quorvex::cluster {

std::vector<float> metric_row_norms(const std::vector<float>& rows, std::size_t d, DistanceMetric metric) {
    QV_CHECK(metric != DistanceMetric::Manhattan, "row norms support only squared Euclidean and cosine distances");
    QV_CHECK(d > 0, "row norms need at least one dimension");
    // The row count is rows.size() / d, so a trailing partial row is ignored.
    return compute_data_norms(rows, d, rows.size() / d, metric);
}

core::DenseMatrix<float> centroid_matrix(const std::vector<float>& centroids, std::size_t k, std::size_t d) {
    return core::DenseMatrix<float>::from_row_major(centroids, k, d);
}

core::Result<MiniBatchResult, core::AnnError> fit_minibatch_kmeans(const core::DenseMatrix<float>& data,
                                                                   const std::string& metric_name, std::size_t k,
                                                                   std::uint64_t max_iters, std::size_t batch_size,
                                                                   float drift_threshold, float lr_alpha,
                                                                   std::uint64_t seed, bool verbose) {
    const std::size_t n = data.nrow(), d = data.ncol();
    const DistanceMetric metric = core::parse_distance_metric(metric_name).value_or(DistanceMetric::SquaredEuclidean);
    if (metric == DistanceMetric::Manhattan) return core::make_err(core::AnnError::distance_not_supported(metric));
    // This is returned as an error before the k > 0 fault check runs.
    if (k > n) return core::make_err(core::AnnError::too_few_samples_for_centroids(k, n));
    QV_CHECK(k > 0, "mini-batch k-means needs at least one cluster");
    QV_CHECK(d > 0, "mini-batch k-means needs at least one dimension");
    const std::vector<float> X = data.to_row_major();
    // Capping b at n keeps each batch window inside order.
    const std::size_t b = std::min<std::size_t>(n, batch_size);
    const std::vector<float> row_norms = compute_data_norms(X, d, n, metric);

    std::vector<float> centroids;
    if (k <= 200) {
        if (verbose) core::log_line("  Initialising centroids via k-means||");
        // k-means|| takes plain L2 norms. Under cosine, row_norms already hold them; under squared
        // Euclidean, row_norms are squared, so the plain norms are computed separately.
        const std::vector<float> l2 = metric == DistanceMetric::Cosine ? row_norms : compute_l2_norms(X, d, n);
        centroids = kmeans_parallel_init(X.data(), l2.data(), d, n, k, metric, seed);
    } else {
        if (verbose) core::log_line("  Initialising centroids via fast random selection");
        centroids = random_centroid_init(X.data(), d, n, k, seed);
    }
    QV_CHECK(centroids.size() == k * d, "seeding returned the wrong number of centroids");
    // Centroid norms take the same form as row norms, which assignment compares against.
    std::vector<float> centroid_norms = metric_row_norms(centroids, d, metric);

    // A prior count of max(1, b/k) damps the first update. For example, with b = 1000, k = 10,
    // lr_alpha = 1 and 100 rows landing in a cluster, absorbed becomes 200 and the rate is 100/200
    // = 0.5.
    std::vector<std::uint64_t> absorbed(k, std::max<std::uint64_t>(1, b / k));
    core::ChaCha12 rng(seed);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    core::shuffle(rng, order);
    std::size_t position = 0;

    std::vector<float> batch_rows;
    batch_rows.reserve(b * d);
    std::vector<float> batch_norms;
    batch_norms.reserve(b);
    std::vector<float> previous(k * d);
    std::vector<std::size_t> touched;
    touched.reserve(k);

    if (verbose) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(lr_alpha));
        core::log_line("  Running mini-batch iterations (batch_size=" + std::to_string(b) + ", lr_alpha=" + buf + ")");
    }

    for (std::uint64_t it = 1; it <= max_iters; ++it) {
        // When the next batch would run past the end, the order is reshuffled. For example, n = 10
        // and b = 4 draw at positions 0 and 4, then reshuffle; order[8] and order[9] are skipped
        // that round.
        if (position + b > n) {
            core::shuffle(rng, order);
            position = 0;
        }
        batch_rows.clear();
        batch_norms.clear();
        for (std::size_t j = position; j < position + b; ++j) {
            const std::size_t r = order[j];
            batch_rows.insert(batch_rows.end(), X.begin() + r * d, X.begin() + (r + 1) * d);
            batch_norms.push_back(row_norms[r]);
        }
        position += b;
        const std::vector<Label> labels =
            assign_to_centroids(batch_rows, batch_norms, d, b, centroids, centroid_norms, k, metric);
        const ClusterSums<float> acc = accumulate_cluster_sums(batch_rows.data(), d, b, labels.data(), k);

        touched.clear();
        for (std::size_t c = 0; c < k; ++c)
            if (acc.counts[c] > 0) touched.push_back(c);
        // The snapshot taken before the update is what drift is measured against.
        std::copy(centroids.begin(), centroids.end(), previous.begin());
        for (std::size_t c : touched) {
            const std::uint64_t bc = acc.counts[c];
            absorbed[c] += bc;
            const float p = std::pow(static_cast<float>(absorbed[c]), lr_alpha);
            const float q = static_cast<float>(bc) / p;
            // std::min(1.0f, NaN) would yield 1, so a NaN rate is kept as it is. It then
            // propagates into the centroid and is caught as undefined below.
            const float rate = std::isnan(q) ? q : std::min(1.0f, q);
            const float inv = 1.0f / static_cast<float>(bc);
            float* cc = centroids.data() + c * d;
            const float* s = acc.sums.data() + c * d;
            // A convex blend of the batch mean and the old centroid; a rate of 1 replaces the
            // centroid with the batch mean.
            for (std::size_t j = 0; j < d; ++j) cc[j] = (s[j] * inv) * rate + cc[j] * (1.0f - rate);
            centroid_norms[c] = metric == DistanceMetric::Cosine ? kern::l2_norm(cc, d) : kern::dot(cc, cc, d);
        }
        // Only touched centroids can have moved, so only they are measured.
        float drift = 0.0f;
        bool undefined = false;
        for (std::size_t c : touched) {
            const float v = kern::squared_euclidean(previous.data() + c * d, centroids.data() + c * d, d);
            if (std::isnan(v)) {
                undefined = true;
                continue;
            }
            if (v > drift) drift = v;
        }
        // Undefined centroids never count as converged.
        if (!undefined && drift <= drift_threshold) {
            if (verbose) core::log_line("    Converged at iteration " + std::to_string(it));
            break;
        }
        // Progress is logged every 50 iterations.
        if (verbose && it % 50 == 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(drift));
            core::log_line("    Iteration " + std::to_string(it) + ", max centroid drift: " + buf + ", touched: " +
                           std::to_string(touched.size()) + "/" + std::to_string(k));
        }
    }

    MiniBatchResult out;
    // The final labels cover all n rows, not just the last batch.
    out.labels = assign_to_centroids(X, row_norms, d, n, centroids, centroid_norms, k, metric);
    out.centroids = centroid_matrix(centroids, k, d);
    return out;
}

}  // namespace quorvex::cluster
