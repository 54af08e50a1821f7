/*
 * Validates a k-means run, seeds the centroids by k-means|| or random selection, resolves the
 * assignment strategy and hands the centroids to one of four loops that refine them in place. The
 * two full-assignment loops here relabel every row each iteration. They stop once at most
 * `threshold` labels changed, and otherwise recompute the centroids from the new labels before the
 * next pass. Row norms are computed once, and the seed passed to each iteration's update is the
 * caller's seed plus the iteration index minus one.
 */
#include "cluster/kmeans.h"

#include <string>

#include "cluster/assignment.h"
#include "cluster/centroid_update.h"
#include "cluster/hamerly.h"
#include "cluster/kmeans_utils.h"
#include "cluster/seeding.h"
#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/parallel.h"

namespace quorvex::cluster {

namespace {

// Counts the rows whose labels differ, and b must be at least as long as a. From 2^18 rows on, the
// count is split into chunks of 16384 rows whose partial counts are added. kNoLabel differs from
// every real label, so against an untouched list every row counts as changed.
std::size_t count_changed(const std::vector<Label>& a, const std::vector<Label>& b) {
    if (a.size() < (1u << 18)) {
        std::size_t c = 0;
        for (std::size_t i = 0; i < a.size(); ++i) c += a[i] != b[i];
        return c;
    }
    return core::parallel_fold(
        a.size(), 16384, std::size_t{0},
        [&](std::size_t lo, std::size_t hi) {
            std::size_t c = 0;
            for (std::size_t i = lo; i < hi; ++i) c += a[i] != b[i];
            return c;
        },
        [](std::size_t x, std::size_t y) { return x + y; });
}

void log_iteration(std::uint64_t i, std::size_t changed) {
    core::log_line("    Iteration " + std::to_string(i) + " complete (" + std::to_string(changed) +
                   " assignments changed)");
}

template <class T>
void gemm_loop(const std::vector<T>& data, const std::vector<T>& row_norms, std::size_t d, std::size_t n,
               std::size_t k, DistanceMetric metric, std::vector<T>& centroids, std::vector<T>& centroid_norms,
               std::uint64_t max_iters, bool rebalance, std::uint64_t seed, bool verbose, std::size_t threshold) {
    // A holds the previous labels and B receives the new ones. Starting both at kNoLabel makes the
    // first count equal n. upper and lower are allocated once and passed to every assign_points
    // call.
    std::vector<Label> A(n, kNoLabel), B(n, kNoLabel);
    std::vector<T> upper(n), lower(n);
    const bool cosine = metric == DistanceMetric::Cosine;
    AssignWorkspace<T> workspace;
    for (std::uint64_t i = 1; i <= max_iters; ++i) {
        // No previous labels are passed on the first iteration, so every row is assigned from
        // scratch.
        assign_points(data.data(), n, row_norms.data(), d, centroids.data(), centroid_norms.data(), k, metric,
                      i == 1 ? nullptr : A.data(), B.data(), upper.data(), lower.data(), &workspace);
        const std::size_t changed = count_changed(A, B);
        // The loop ends before any update, so the returned centroids are the ones the final labels
        // were computed against.
        if (changed <= threshold) {
            if (verbose) core::log_line("    Converged at iteration " + std::to_string(i));
            return;
        }
        // Iteration 1 uses seed, and iteration 3 uses seed + 2.
        update_centroids(data.data(), d, n, B.data(), centroids, centroid_norms, k, cosine, rebalance,
                         seed + (i - 1));
        if (verbose && i % 10 == 0) log_iteration(i, changed);
        // A now holds the labels just used, so the next assignment is compared with them.
        std::swap(A, B);
    }
}

template <class T>
void direct_loop(const std::vector<T>& data, const std::vector<T>& row_norms, std::size_t d, std::size_t n,
                 std::size_t k, DistanceMetric metric, std::vector<T>& centroids, std::vector<T>& centroid_norms,
                 std::uint64_t max_iters, bool rebalance, std::uint64_t seed, bool verbose, std::size_t threshold) {
    // P holds the previous labels and starts at kNoLabel, so iteration 1 counts all n rows as
    // changed. moved is the value rebalance_small_clusters returned last iteration.
    std::vector<Label> P(n, kNoLabel);
    std::uint64_t moved = 0;
    for (std::uint64_t i = 1; i <= max_iters; ++i) {
        std::vector<Label> L = assign_to_centroids(data, row_norms, d, n, centroids, centroid_norms, k, metric);
        const std::size_t changed = count_changed(L, P);
        // A rebalance changes centroids after the labels were counted, so convergence also needs
        // the last one to have returned 0. With rebalance off, moved stays 0.
        if (changed <= threshold && moved == 0) {
            if (verbose) core::log_line("    Converged at iteration " + std::to_string(i));
            return;
        }
        const ClusterSums<T> cs = accumulate_cluster_sums(data.data(), d, n, L.data(), k);
        for (std::size_t c = 0; c < k; ++c) {
            // A cluster that received no rows keeps its previous centroid rather than dividing by
            // zero.
            if (cs.counts[c] == 0) continue;
            const T cnt = static_cast<T>(cs.counts[c]);
            for (std::size_t j = 0; j < d; ++j) centroids[c * d + j] = cs.sums[c * d + j] / cnt;
        }
        if (rebalance) moved = rebalance_small_clusters(centroids, d, k, data.data(), n, L.data(), cs.counts, seed + (i - 1));
        // Norms are refreshed only under Cosine, the one metric under which assign_to_centroids
        // reads centroid_norms.
        if (metric == DistanceMetric::Cosine)
            for (std::size_t c = 0; c < k; ++c) centroid_norms[c] = kern::l2_norm(centroids.data() + c * d, d);
        if (verbose && i % 10 == 0) log_iteration(i, changed);
        P = std::move(L);
    }
}

}  // namespace

// Auto examples: d = 8 gives DirectSimd. d = 64 gives HamerlyGemm under SquaredEuclidean and Gemm
// under Cosine. d = 300 gives Gemm.
KMeansAssignment resolve_assignment(KMeansAssignment requested, DistanceMetric metric, std::size_t d) {
    const bool cosine = metric == DistanceMetric::Cosine;
    KMeansAssignment a = requested;
    if (a == KMeansAssignment::Auto) {
        if (d < 16)
            a = KMeansAssignment::DirectSimd;
        else if (cosine || d >= 256)
            a = KMeansAssignment::Gemm;
        else
            a = KMeansAssignment::HamerlyGemm;
    }
    // The Hamerly loops use squared Euclidean bounds only. Under Cosine, an explicit Hamerly
    // request therefore falls back to the full-assignment loop of the same kernel family.
    if (cosine && a == KMeansAssignment::HamerlyGemm) a = KMeansAssignment::Gemm;
    if (cosine && a == KMeansAssignment::HamerlySimd) a = KMeansAssignment::DirectSimd;
    return a;
}

template <class T>
core::Result<std::vector<T>, core::AnnError> fit_kmeans(const std::vector<T>& data, std::size_t d, std::size_t n,
                                                        std::size_t k, DistanceMetric metric,
                                                        const std::optional<KMeansConfig>& config,
                                                        std::uint64_t seed, bool verbose) {
    // Manhattan is rejected before the sample count is checked. The shape check compares n with
    // size / d so that n * d cannot overflow.
    if (metric == DistanceMetric::Manhattan) return core::make_err(core::AnnError::distance_not_supported(metric));
    if (k > n) return core::make_err(core::AnnError::too_few_samples_for_centroids(k, n));
    QV_CHECK(d == 0 || n <= data.size() / d, "data buffer is shorter than n * d");
    // This returns before the dimension check, so d = 0 is accepted when k = 0 and rejected
    // otherwise.
    if (k == 0) return std::vector<T>{};
    QV_CHECK(d > 0, "k-means needs at least one dimension");
    const KMeansConfig cfg = config.value_or(KMeansConfig{});
    // One changed label is allowed per 10000 rows, at least 1: n = 1000000 allows 100, and n =
    // 5000 allows 1.
    const std::size_t threshold = std::max<std::size_t>(1, n / 10000);

    std::vector<T> row_norms = compute_data_norms(data, d, n, metric);

    const bool parallel_init = cfg.init ? *cfg.init == KMeansInit::KMeansParallel : k <= 200;
    std::vector<T> centroids;
    if (parallel_init) {
        if (verbose) core::log_line("  Initialising centroids via k-means||");
        // k-means|| always gets L2 row norms. Under Cosine row_norms already are L2; otherwise
        // they are squared, so a separate L2 pass is made.
        if (metric == DistanceMetric::Cosine) {
            centroids = kmeans_parallel_init(data.data(), row_norms.data(), d, n, k, metric, seed);
        } else {
            const std::vector<T> l2 = compute_l2_norms(data, d, n);
            centroids = kmeans_parallel_init(data.data(), l2.data(), d, n, k, metric, seed);
        }
    } else {
        if (verbose) core::log_line("  Initialising centroids via fast random selection");
        centroids = random_centroid_init(data.data(), d, n, k, seed);
    }
    std::vector<T> centroid_norms = compute_centroid_norms(centroids, d, k, metric);

    if (verbose) core::log_line("  Running Lloyd's iterations");
    const KMeansAssignment strategy = resolve_assignment(cfg.assignment, metric, d);
    if (verbose) {
        switch (strategy) {
            case KMeansAssignment::HamerlyGemm: core::log_line("    (Hamerly's bounds + GEMM assignment)"); break;
            case KMeansAssignment::HamerlySimd: core::log_line("    (Hamerly's bounds + SIMD assignment)"); break;
            case KMeansAssignment::Gemm: core::log_line("    (GEMM assignment, no Hamerly)"); break;
            default: core::log_line("    (direct SIMD assignment)"); break;
        }
    }
    // The Hamerly loops take no metric or threshold. Cosine is never routed to them, and Manhattan
    // was rejected above.
    switch (strategy) {
        case KMeansAssignment::HamerlyGemm:
            hamerly_gemm_loop(data, row_norms, d, n, k, centroids, centroid_norms, cfg.max_iters, cfg.rebalance, seed,
                              verbose);
            break;
        case KMeansAssignment::HamerlySimd:
            hamerly_simd_loop(data, d, n, k, centroids, centroid_norms, cfg.max_iters, cfg.rebalance, seed, verbose);
            break;
        case KMeansAssignment::Gemm:
            gemm_loop(data, row_norms, d, n, k, metric, centroids, centroid_norms, cfg.max_iters, cfg.rebalance, seed,
                      verbose, threshold);
            break;
        default:
            direct_loop(data, row_norms, d, n, k, metric, centroids, centroid_norms, cfg.max_iters, cfg.rebalance,
                        seed, verbose, threshold);
            break;
    }
    return centroids;
}

// Explicit instantiations for float and double let the template bodies stay in this file.
#define QV_INSTANTIATE(T)                                                                                          \
    template core::Result<std::vector<T>, core::AnnError> fit_kmeans<T>(const std::vector<T>&, std::size_t,         \
                                                                        std::size_t, std::size_t, DistanceMetric,   \
                                                                        const std::optional<KMeansConfig>&,         \
                                                                        std::uint64_t, bool);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::cluster
