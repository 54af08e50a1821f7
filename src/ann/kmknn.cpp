#include "ann/kmknn.h"
#include "ann/all_points_query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ann/cluster_partition.h"
#include "ann/knn_heap.h"
#include "core/log.h"
#include "core/parallel.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

// Per-task search state, reused across the points of one task.
template <class T>
struct KmknnScratch {
    std::vector<std::pair<T, std::size_t>> order;  // (squared centroid distance, cluster)
    KnnHeap<T> heap;
    bool heap_holds_inputs = false;  // the heap holds input rows, not slots
};

// Fills scratch.heap with the min(k, n) nearest slots of the row at `slot`.
// The rows with a non-finite value (after the cells) are measured directly;
// such a row as the query is measured against every row.
template <class T>
void kmknn_search(const KmknnIndex<T>& index, std::size_t slot, std::size_t k, KmknnScratch<T>& scratch) {
    const std::size_t dim = index.dim;
    const T* q = index.row(slot);
    const std::size_t cells_end = index.offsets.back();
    scratch.heap_holds_inputs = slot >= cells_end;
    if (scratch.heap_holds_inputs) {
        // Ties (all distances may be infinite) fall to the lower input row,
        // as in the exhaustive index.
        auto& heap = scratch.heap;
        heap.reset(std::min(k, index.n));
        for (std::size_t t = 0; t < index.n; ++t) {
            const T d = distance::squared_euclidean(q, index.row(t), dim);
            if (!(d > heap.worst())) heap.push(d, index.input_ids[t]);
        }
        return;
    }
    auto& order = scratch.order;
    order.resize(index.n_clusters);
    const T* cent = index.centroids.data();
    std::size_t c = 0;
    for (; c + 4 <= index.n_clusters; c += 4) {
        const distance::Rows4<T> rows{cent + c * dim, cent + (c + 1) * dim, cent + (c + 2) * dim,
                                      cent + (c + 3) * dim};
        const auto d = distance::squared_euclidean_x4(q, rows, dim);
        for (std::size_t r = 0; r < 4; ++r) order[c + r] = {d[r], c + r};
    }
    for (; c < index.n_clusters; ++c) order[c] = {distance::squared_euclidean(q, cent + c * dim, dim), c};
    // Clusters are visited nearest centroid first (NaN after every number,
    // equal distances by cluster index). The walk usually stops long before
    // the last cluster, so they are popped from a heap instead of sorted.
    auto later = [](const std::pair<T, std::size_t>& a, const std::pair<T, std::size_t>& b) {
        return candidate_before(b.first, b.second, a.first, a.second);
    };
    std::make_heap(order.begin(), order.end(), later);

    auto& heap = scratch.heap;
    heap.reset(std::min(k, index.n));
    if (heap.bound() == 0) return;
    T bound = std::numeric_limits<T>::infinity();  // square root of the k-th best once the heap is full
    const T max_root = std::sqrt(index.max_radius);
    const T* roots = index.centroid_dist_roots.data();
    // Members that survive the bound are measured four at a time.
    std::size_t pending[4];
    std::size_t n_pending = 0;
    auto offer = [&](T d, std::size_t t) {
        if (d > heap.worst()) return;  // cannot enter (the heap decides NaN and ties)
        heap.push(d, t);
        if (heap.full()) bound = std::sqrt(heap.worst());
    };
    // With wide rows, a member whose distance is certainly above the k-th
    // best is not measured: it would be rejected, and it changes nothing.
    // The members of a group that are measured go through the same kernel
    // as the full group would, so every distance keeps its bits.
    const ProjectedRows& projected = index.projected;
    auto hopeless = [&](std::size_t t) {
        return projected.active() && projected.certainly_above(slot, t, static_cast<double>(heap.worst()));
    };
    auto flush_four = [&] {
        std::size_t kept[4];
        std::size_t n_kept = 0;
        for (std::size_t r = 0; r < 4; ++r)
            if (!hopeless(pending[r])) kept[n_kept++] = pending[r];
        n_pending = 0;
        if (n_kept == 0) return;
        // The four-row kernel measures each row on its own; unused places
        // measure the query against itself.
        const distance::Rows4<T> rows{index.row(kept[0]), n_kept > 1 ? index.row(kept[1]) : q,
                                      n_kept > 2 ? index.row(kept[2]) : q, n_kept > 3 ? index.row(kept[3]) : q};
        const auto d = distance::squared_euclidean_x4(q, rows, dim);
        for (std::size_t r = 0; r < n_kept; ++r) offer(d[r], kept[r]);
    };
    for (auto heap_end = order.end(); heap_end != order.begin(); --heap_end) {
        std::pop_heap(order.begin(), heap_end, later);
        const T dc = (heap_end - 1)->first;
        const std::size_t c = (heap_end - 1)->second;
        const T a = std::sqrt(dc);
        // Every later cluster is at least as far (comparisons with NaN are false).
        if (a - max_root >= bound) break;
        if (a - index.radius_roots[c] >= bound) continue;
        const std::size_t lo = index.offsets[c], hi = index.offsets[c + 1];
        auto take = [&](std::size_t t) {
            pending[n_pending++] = t;
            if (n_pending == 4) flush_four();
        };
        if (std::isnan(a)) {
            // Nothing can be pruned.
            for (std::size_t t = lo; t < hi; ++t) take(t);
        } else {
            // Members ascend by distance to the centroid, NaN last. Start
            // where that distance equals the query's and widen both ways,
            // the smaller gap first, until the gap reaches `bound`: no member
            // beyond can be within `bound` of the query.
            const std::size_t finite_end = static_cast<std::size_t>(
                std::partition_point(roots + lo, roots + hi, [](T r) { return !std::isnan(r); }) - roots);
            std::size_t up = static_cast<std::size_t>(std::lower_bound(roots + lo, roots + finite_end, a) - roots);
            std::size_t down = up;  // next candidate below is down - 1
            while (up < finite_end || down > lo) {
                const bool go_up = down == lo || (up < finite_end && roots[up] - a <= a - roots[down - 1]);
                const std::size_t t = go_up ? up++ : --down;
                if (std::abs(roots[t] - a) >= bound) break;
                take(t);
            }
            for (std::size_t t = finite_end; t < hi; ++t) take(t);
        }
        for (std::size_t r = 0; r < n_pending; ++r)
            if (!hopeless(pending[r])) offer(distance::squared_euclidean(q, index.row(pending[r]), dim), pending[r]);
        n_pending = 0;
    }
    for (std::size_t t = cells_end; t < index.n; ++t) offer(distance::squared_euclidean(q, index.row(t), dim), t);
}

template <class T>
PointAnswer<T> collect_answer(const KmknnIndex<T>& index, std::size_t slot, KmknnScratch<T>& scratch) {
    auto [slots, dists] = scratch.heap.into_sorted();
    PointAnswer<T> out;
    out.input_id = index.input_ids[slot];
    out.ids.resize(slots.size());
    for (std::size_t j = 0; j < slots.size(); ++j)
        out.ids[j] = scratch.heap_holds_inputs ? slots[j] : index.input_ids[slots[j]];
    if (index.metric == core::DistanceMetric::Cosine)
        for (auto& d : dists) d *= T(0.5);
    out.dists = std::move(dists);
    return out;
}

}  // namespace

template <class T>
core::Result<KmknnIndex<T>, core::AnnError> build_kmknn_index(const core::DenseMatrix<T>& data,
                                                              core::DistanceMetric metric,
                                                              std::optional<std::uint64_t> n_list,
                                                              const std::optional<cluster::KMeansConfig>& config,
                                                              std::uint64_t seed, bool verbose) {
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(core::AnnError::distance_not_supported(metric));
    KmknnIndex<T> index;
    index.metric = metric;
    index.n = data.nrow();
    index.dim = data.ncol();
    index.offsets.assign(1, 0);
    if (index.n == 0) return index;  // nothing to train on: no clusters, no answers

    const std::size_t n = index.n, dim = index.dim;
    std::vector<T> rows = data.to_row_major();
    if (metric == core::DistanceMetric::Cosine) {
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                T* r = rows.data() + i * dim;
                const T norm = distance::l2_norm(r, dim);
                if (norm > T(0))
                    for (std::size_t j = 0; j < dim; ++j) r[j] /= norm;
            },
            256);
    }

    std::size_t n_clusters = n_list ? static_cast<std::size_t>(*n_list) : default_cluster_count(n);
    // The cells hold the finite rows (see partition_rows).
    if (n_clusters == 0) n_clusters = 1;
    const std::size_t sample = training_sample_size(n_clusters, n);
    if (verbose) core::log_line("Building kMkNN index with " + std::to_string(n_clusters) + " clusters.");

    auto parts = partition_rows(rows, n, dim, n_clusters, sample, core::DistanceMetric::SquaredEuclidean,
                                std::vector<T>{}, config, seed, verbose);
    if (!parts.ok()) return core::make_err(std::move(parts).error());
    Partition<T> p = std::move(parts).value();

    index.n_clusters = n_clusters;
    index.centroids = std::move(p.centroids);
    index.offsets = std::move(p.offsets);
    index.input_ids = std::move(p.members);
    index.data.resize(n * dim);
    index.centroid_dists.resize(n);
    core::parallel_for(
        0, n_clusters,
        [&](std::size_t c) {
            const T* centroid = index.centroids.data() + c * dim;
            const std::size_t lo = index.offsets[c], hi = index.offsets[c + 1];
            // Members nearest their centroid first (NaN last, then by input
            // row), so a query can bound the members it needs to look at.
            std::vector<std::pair<T, std::size_t>> members(hi - lo);
            for (std::size_t t = lo; t < hi; ++t) {
                const std::size_t id = index.input_ids[t];
                members[t - lo] = {distance::squared_euclidean(rows.data() + id * dim, centroid, dim), id};
            }
            std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
                return candidate_before(a.first, a.second, b.first, b.second);
            });
            for (std::size_t t = lo; t < hi; ++t) {
                const auto& [d, id] = members[t - lo];
                index.input_ids[t] = id;
                index.centroid_dists[t] = d;
                std::copy(rows.data() + id * dim, rows.data() + (id + 1) * dim, index.data.data() + t * dim);
            }
        },
        1);
    const std::size_t cells_end = index.offsets.back();
    for (std::size_t t = cells_end; t < n; ++t) {
        const std::size_t id = index.input_ids[t];
        index.centroid_dists[t] = std::numeric_limits<T>::quiet_NaN();
        std::copy(rows.data() + id * dim, rows.data() + (id + 1) * dim, index.data.data() + t * dim);
    }
    index.radii.assign(n_clusters, T(0));
    for (std::size_t c = 0; c < n_clusters; ++c) {
        T r = T(0);
        for (std::size_t t = index.offsets[c]; t < index.offsets[c + 1]; ++t)
            if (index.centroid_dists[t] > r) r = index.centroid_dists[t];
        index.radii[c] = r;
        if (r > index.max_radius) index.max_radius = r;
    }
    index.radius_roots.resize(n_clusters);
    for (std::size_t c = 0; c < n_clusters; ++c) index.radius_roots[c] = std::sqrt(index.radii[c]);
    index.centroid_dist_roots.resize(n);
    for (std::size_t t = 0; t < n; ++t) index.centroid_dist_roots[t] = std::sqrt(index.centroid_dists[t]);
    index.projected = project_rows(index.data, cells_end, dim, index.centroids, n_clusters);
    return index;
}

template <class T>
core::Result<KmknnIndex<T>, core::AnnError> new_kmknn_index(const core::DenseMatrix<T>& data,
                                                            const std::string& metric_name,
                                                            std::optional<std::uint64_t> n_list,
                                                            const std::optional<cluster::KMeansConfig>& config,
                                                            std::uint64_t seed, bool verbose) {
    return build_kmknn_index(data, metric_or_default(metric_name), n_list, config, seed, verbose);
}

template <class T>
PointAnswer<T> kmknn_query_point(const KmknnIndex<T>& index, std::size_t slot, std::size_t k, bool verbose,
                                 std::atomic<std::uint64_t>& counter) {
    QV_CHECK(slot < index.n, "kmknn_query_point: slot out of range");
    if (verbose) count_queried_point(counter, index.n);
    KmknnScratch<T> scratch;
    kmknn_search(index, slot, k, scratch);
    return collect_answer(index, slot, scratch);
}

template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_kmknn_index(const KmknnIndex<T>& index, std::size_t k,
                                                                   bool return_dist, bool verbose) {
    // kMkNN distances are sums of squares (or halved ones): never negative.
    // Small chunks: a worker the system deschedules holds little work.
    return query_all_points<T, KmknnScratch<T>>(index.n, 16, return_dist, verbose, NegativeDistances::Keep,
                                                [&](std::size_t slot, KmknnScratch<T>& scratch) {
                                                    kmknn_search(index, slot, k, scratch);
                                                    return core::Result<PointAnswer<T>, core::AnnError>(
                                                        collect_answer(index, slot, scratch));
                                                });
}

#define QUORVEX_INSTANTIATE(T)                                                                                        \
    template core::Result<KmknnIndex<T>, core::AnnError> build_kmknn_index<T>(                                      \
        const core::DenseMatrix<T>&, core::DistanceMetric, std::optional<std::uint64_t>,                            \
        const std::optional<cluster::KMeansConfig>&, std::uint64_t, bool);                                          \
    template core::Result<KmknnIndex<T>, core::AnnError> new_kmknn_index<T>(                                        \
        const core::DenseMatrix<T>&, const std::string&, std::optional<std::uint64_t>,                              \
        const std::optional<cluster::KMeansConfig>&, std::uint64_t, bool);                                          \
    template PointAnswer<T> kmknn_query_point<T>(const KmknnIndex<T>&, std::size_t, std::size_t, bool,             \
                                                 std::atomic<std::uint64_t>&);                                      \
    template core::Result<core::KnnResult<T>, core::AnnError> query_kmknn_index<T>(const KmknnIndex<T>&,            \
                                                                                   std::size_t, bool, bool);
QUORVEX_INSTANTIATE(float)
QUORVEX_INSTANTIATE(double)
#undef QUORVEX_INSTANTIATE

}  // namespace quorvex::ann
