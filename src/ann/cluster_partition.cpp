/*
 * Provides the build steps shared by the cluster-based indexes: it resolves a metric name with a
 * warning fallback, counts queried points for progress output, picks a default cluster count and a
 * training-sample size, and partitions rows into k-means cells. partition_rows first screens out
 * rows holding a NaN or infinite value. If any are found, it recurses once on a compacted copy of
 * the finite rows, maps member ids back and appends the screened rows after the cells. With all
 * rows finite, it samples rows, fits k-means, takes centroid norms under Cosine, assigns every row
 * to its nearest centroid and groups the labels into offset and member lists.
 */
#include "ann/cluster_partition.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ann/progress.h"
#include "cluster/kmeans.h"
#include "cluster/kmeans_utils.h"
#include "core/log.h"
#include "core/saturate.h"
#include "distance/kernels.h"

namespace quorvex::ann {

core::DistanceMetric metric_or_default(const std::string& name) {
    if (auto m = core::parse_distance_metric(name)) return *m;
    core::log_line("[WARNING] Weird string used for distance metric. Using default squared Euclidean distance");
    return core::DistanceMetric::SquaredEuclidean;
}

void count_queried_point(std::atomic<std::uint64_t>& counter, std::uint64_t total) {
    report_progress(counter, 1, total);
}

// Example: n = 10 gives a root of about 3.162, which is cast to 3. n = 0 gives 0, which is raised
// to 1 so a caller never asks for zero clusters.
std::size_t default_cluster_count(std::size_t n) {
    const float root = std::sqrt(static_cast<float>(n));
    const std::size_t count = core::saturate_cast<std::size_t>(root);
    return count == 0 ? 1 : count;
}

// Example: 10 clusters over 1000 rows want 2560, which is cut to n = 1000. 1000 clusters over 10^6
// rows want 256000, which is cut to kMaxTrainingRows. n = 0 still yields 1.
std::size_t training_sample_size(std::size_t n_clusters, std::size_t n) {
    constexpr std::size_t kPerCluster = 256;
    // The division test detects that n_clusters * 256 would overflow before the product is formed,
    // and uses the largest size_t instead.
    const std::size_t wanted = n_clusters > std::numeric_limits<std::size_t>::max() / kPerCluster
                                   ? std::numeric_limits<std::size_t>::max()
                                   : n_clusters * kPerCluster;
    std::size_t s = wanted < n ? wanted : n;
    if (s == 0) s = 1;
    return s < kMaxTrainingRows ? s : kMaxTrainingRows;
}

template <class T>
core::Result<Partition<T>, core::AnnError> partition_rows(const std::vector<T>& rows, std::size_t n, std::size_t dim,
                                                          std::size_t n_clusters, std::size_t sample_size,
                                                          core::DistanceMetric metric, const std::vector<T>& row_norms,
                                                          const std::optional<cluster::KMeansConfig>& config,
                                                          std::uint64_t seed, bool verbose) {
    // With n = 0 no sample of at least one row could exist, so both checks are preconditions that
    // the later sampling relies on.
    QV_CHECK(n > 0 && rows.size() == n * dim, "partition_rows: row buffer does not match its shape");
    QV_CHECK(sample_size >= 1 && sample_size <= n, "partition_rows: sample larger than the data");
    // Manhattan is refused before any scan of the rows or any allocation.
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(core::AnnError::distance_not_supported(metric));
    // Refuse before the sample or any per-centroid buffer is allocated.
    if (n_clusters > sample_size)
        return core::make_err(core::AnnError::too_few_samples_for_centroids(n_clusters, sample_size));

    // Rows with a NaN or infinite value stay out of training and cells.
    std::vector<std::size_t> finite_ids;
    for (std::size_t i = 0; i < n; ++i) {
        bool finite = true;
        // The inner loop stops at the first non-finite column of a row.
        for (std::size_t j = 0; j < dim && finite; ++j) finite = std::isfinite(rows[i * dim + j]);
        if (finite) finite_ids.push_back(i);
    }
    // Any non-finite row diverts here. The partition is built from the finite rows only, and the
    // others are appended after the cells.
    if (finite_ids.size() < n) {
        const std::size_t n_finite = finite_ids.size();
        Partition<T> out;
        // With no finite row nothing can be trained: centroids are zero, every offset is 0 so
        // every cell is empty, and the loop below places all n rows after the cells.
        if (n_finite == 0) {
            out.centroids.assign(n_clusters * dim, T(0));
            if (metric == core::DistanceMetric::Cosine) out.centroid_norms.assign(n_clusters, T(0));
            out.offsets.assign(n_clusters + 1, 0);
        } else {
            std::vector<T> finite_rows(n_finite * dim);
            std::vector<T> finite_norms;
            for (std::size_t f = 0; f < n_finite; ++f)
                std::copy(rows.begin() + static_cast<std::ptrdiff_t>(finite_ids[f] * dim),
                          rows.begin() + static_cast<std::ptrdiff_t>((finite_ids[f] + 1) * dim),
                          finite_rows.begin() + static_cast<std::ptrdiff_t>(f * dim));
            // Norms are copied only under Cosine. Otherwise finite_norms stays empty, which is
            // fine because row_norms is read only under Cosine.
            if (metric == core::DistanceMetric::Cosine)
                for (std::size_t f = 0; f < n_finite; ++f) finite_norms.push_back(row_norms[finite_ids[f]]);
            // The inner call sees only finite rows, so it takes the all-finite path and cannot
            // recurse again. Clipping the sample to n_finite keeps its precondition. Example: n =
            // 10 with 2 non-finite rows and sample_size 10 trains on 8 rows. If n_clusters now
            // exceeds that sample, the inner call returns the too-few-samples error.
            auto inner = partition_rows(finite_rows, n_finite, dim, n_clusters, std::min(sample_size, n_finite),
                                        metric, finite_norms, config, seed, verbose);
            if (!inner.ok()) return inner;
            out = std::move(inner).value();
            // Inner member ids are positions in finite_rows, and finite_ids maps each back to its
            // row in `rows`. Because finite_ids ascends, the order inside each cell is unchanged.
            for (auto& id : out.members) id = finite_ids[id];
        }
        std::vector<char> is_finite(n, 0);
        for (std::size_t id : finite_ids) is_finite[id] = 1;
        // offsets.back() still counts only cell members, so the appended rows occupy
        // [offsets.back(), n) in ascending order.
        for (std::size_t i = 0; i < n; ++i)
            if (!is_finite[i]) out.members.push_back(i);
        return out;
    }

    Partition<T> out;
    // Example: n = 5 and n_clusters = 3 give offsets {0, 5, 5, 5}, so cell 0 holds rows 0..4.
    // centroids stays empty, which matches n_clusters x 0.
    if (dim == 0) {
        // Rows without columns are all the same point: everything in cell 0.
        if (metric == core::DistanceMetric::Cosine) out.centroid_norms.assign(n_clusters, T(0));
        out.offsets.assign(n_clusters + 1, n);
        out.offsets[0] = 0;
        out.members.resize(n);
        for (std::size_t i = 0; i < n; ++i) out.members[i] = i;
        return out;
    }
    {
        // The block scope destroys the training sample before the assignment below allocates
        // labels for all n rows.
        auto sample = cluster::sample_training_rows(rows, dim, n, sample_size, seed);
        auto fitted = cluster::fit_kmeans(sample.rows, dim, sample_size, n_clusters, metric, config, seed, verbose);
        if (!fitted.ok()) return core::make_err(std::move(fitted).error());
        out.centroids = std::move(fitted).value();
    }
    QV_CHECK(out.centroids.size() == n_clusters * dim, "k-means returned centroids of the wrong shape");

    // Centroid norms are summed in T precision from the fitted centroids. The row norms come from
    // the caller and must have one entry per row.
    const bool cosine = metric == core::DistanceMetric::Cosine;
    if (cosine) {
        QV_CHECK(row_norms.size() == n, "partition_rows: one norm per row expected");
        out.centroid_norms.resize(n_clusters);
        for (std::size_t c = 0; c < n_clusters; ++c) {
            const T* v = out.centroids.data() + c * dim;
            T s = T(0);
            for (std::size_t j = 0; j < dim; ++j) s += v[j] * v[j];
            out.centroid_norms[c] = std::sqrt(s);
        }
    }
    // kNone is an empty vector passed in place of norms when the metric is not Cosine.
    static const std::vector<T> kNone;
    auto labels = cluster::assign_to_centroids(rows, cosine ? row_norms : kNone, dim, n, out.centroids,
                                               cosine ? out.centroid_norms : kNone, n_clusters, metric);
    auto cells = cluster::group_by_cluster(std::move(labels), n, n_clusters);
    // These checks confirm that every row landed in exactly one cell before the lists are moved
    // into the result.
    QV_CHECK(cells.offsets.size() == n_clusters + 1 && cells.offsets.back() == n && cells.members.size() == n,
             "cell lists do not cover the rows");
    out.offsets = std::move(cells.offsets);
    out.members = std::move(cells.members);
    return out;
}

// Explicit instantiations emit partition_rows for float and double.
#define QUORVEX_INSTANTIATE(T)                                                                                        \
    template core::Result<Partition<T>, core::AnnError> partition_rows<T>(                                          \
        const std::vector<T>&, std::size_t, std::size_t, std::size_t, std::size_t, core::DistanceMetric,            \
        const std::vector<T>&, const std::optional<cluster::KMeansConfig>&, std::uint64_t, bool);
QUORVEX_INSTANTIATE(float)
QUORVEX_INSTANTIATE(double)
#undef QUORVEX_INSTANTIATE

}  // namespace quorvex::ann
