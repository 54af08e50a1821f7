/*
 * Builds an IVF index and answers k-nearest-neighbour queries for its own stored points. Building
 * copies the input to row-major form, computes row norms under Cosine and lets partition_rows
 * cluster the rows into cells. The rows are then stored so each cell's members are contiguous
 * slots, and input_ids maps every slot back to its input row. A query ranks all centroids, scans
 * the chosen cells and every slot past the last cell into a bounded KnnHeap, then collect_answer
 * turns slots into input ids. ivf_search must run before collect_answer, which reads the heap and
 * the heap_holds_inputs flag it sets.
 */
#include "ann/ivf.h"
#include "ann/all_points_query.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ann/cluster_partition.h"
#include "ann/knn_heap.h"
#include "cluster/kmeans_utils.h"
#include "core/log.h"
#include "core/parallel.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

// One scratch is reused across queries: pairs is resized and rewritten, and the heap is reset, by
// each ivf_search call.
template <class T>
struct IvfScratch {
    std::vector<cluster::ProbePair<T>> pairs;
    KnnHeap<T> heap;
    // This flag is set by every ivf_search call and read by collect_answer to decide whether heap
    // entries still need mapping through input_ids.
    bool heap_holds_inputs = false;  // the heap holds input rows, not slots
};

// Distances of query q to `count` rows starting at `first` (row-major, dim
// values apart), four rows per kernel call; out[j] for row first + j.
// Under Cosine, `norms` holds the rows' L2 norms and q_norm the query's.
template <class T>
void distances_to_rows(const T* q, const T* first, std::size_t count, std::size_t dim, bool cosine, const T* norms,
                       T q_norm, T* out) {
    // With count 7, one four-row call covers rows 0..3 and rows 4, 5 and 6 are measured singly.
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const distance::Rows4<T> rows{first + j * dim, first + (j + 1) * dim, first + (j + 2) * dim,
                                      first + (j + 3) * dim};
        if (cosine) {
            const auto dots = distance::dot_x4(q, rows, dim);
            // norms is indexed from `first`, so callers pass the norm array already offset to the
            // first row.
            for (std::size_t r = 0; r < 4; ++r) out[j + r] = distance::cosine_distance(dots[r], norms[j + r], q_norm);
        } else {
            const auto d = distance::squared_euclidean_x4(q, rows, dim);
            for (std::size_t r = 0; r < 4; ++r) out[j + r] = d[r];
        }
    }
    for (; j < count; ++j) {
        const T* row = first + j * dim;
        // Any metric other than Cosine is measured as squared Euclidean. Manhattan is refused when
        // the index is built.
        out[j] = cosine ? distance::cosine_distance(distance::dot(q, row, dim), norms[j], q_norm)
                        : distance::squared_euclidean(q, row, dim);
    }
}

// Fills scratch.heap with the nearest slots found for the row at `slot`.
// The rows with a non-finite value (after the cells) are measured directly;
// such a row as the query is measured against every row (ties fall to the
// lower input row, as in the exhaustive index).
template <class T>
void ivf_search(const IvfIndex<T>& index, std::size_t slot, std::size_t k, std::size_t probes,
                IvfScratch<T>& scratch) {
    const std::size_t dim = index.dim;
    const bool cosine = index.metric == core::DistanceMetric::Cosine;
    const T* q = index.row(slot);
    const T q_norm = cosine ? index.norms[slot] : T(0);
    // The heap never asks for more entries than there are points.
    const std::size_t m = std::min(k, index.n);
    const std::size_t cells_end = index.offsets.back();
    // Slots at or past offsets.back() lie in no cell. Such a query skips the centroids, scans
    // every slot and stores input ids, which collect_answer must not map again.
    scratch.heap_holds_inputs = slot >= cells_end;
    if (scratch.heap_holds_inputs) {
        scratch.heap.reset(m);
        for (std::size_t t = 0; t < index.n; ++t) {
            T d;
            distances_to_rows(q, index.row(t), 1, dim, cosine, cosine ? index.norms.data() + t : nullptr, q_norm, &d);
            // A tie with the worst, or a NaN distance, passes this test (the comparison is false),
            // and push decides whether to keep it.
            if (!(d > scratch.heap.worst())) scratch.heap.push(d, index.input_ids[t]);
        }
        return;
    }

    auto& pairs = scratch.pairs;
    // There is one (distance, centroid) pair per cell, overwritten in full on every query.
    pairs.resize(index.n_list);
    T block[4];
    // Centroids are measured in blocks of four, and the last block may be shorter. With n_list 10
    // the blocks are 0..3, 4..7 and 8..9 (count 2).
    for (std::size_t c = 0; c < index.n_list; c += 4) {
        const std::size_t count = std::min<std::size_t>(4, index.n_list - c);
        distances_to_rows(q, index.centroids.data() + c * dim, count, dim, cosine,
                          cosine ? index.centroid_norms.data() + c : nullptr, q_norm, block);
        for (std::size_t r = 0; r < count; ++r) pairs[c + r] = {block[r], c + r};
    }
    // offsets and m are passed alongside the probe count so the chosen cells can be weighed by how
    // many points they hold.
    const auto cells = cluster::nearest_centroids(pairs, index.offsets, probes, m);

    auto& heap = scratch.heap;
    heap.reset(m);
    // With k 0 no cell is scanned and the answer is empty.
    if (m == 0) return;
    for (const std::uint64_t c : cells) {
        const std::size_t lo = index.offsets[c], hi = index.offsets[c + 1];
        // A cell's slots are measured in runs of four. For a cell of slots 10..16 that gives
        // 10..13, then 14..15 with count 2.
        for (std::size_t t = lo; t < hi; t += 4) {
            const std::size_t count = std::min<std::size_t>(4, hi - t);
            distances_to_rows(q, index.row(t), count, dim, cosine, cosine ? index.norms.data() + t : nullptr, q_norm,
                              block);
            for (std::size_t r = 0; r < count; ++r)
                if (!(block[r] > heap.worst())) heap.push(block[r], t + r);
        }
    }
    // Slots after the last cell are measured for every query, whatever the probe count, so they
    // are never skipped.
    for (std::size_t t = cells_end; t < index.n; ++t) {
        distances_to_rows(q, index.row(t), 1, dim, cosine, cosine ? index.norms.data() + t : nullptr, q_norm, block);
        if (!(block[0] > heap.worst())) heap.push(block[0], t);
    }
}

template <class T>
PointAnswer<T> collect_answer(const IvfIndex<T>& index, std::size_t slot, IvfScratch<T>& scratch) {
    // The heap's entries come out ascending, and the heap is left emptied for the next query.
    auto [slots, dists] = scratch.heap.into_sorted();
    PointAnswer<T> out;
    out.input_id = index.input_ids[slot];
    out.ids.resize(slots.size());
    for (std::size_t j = 0; j < slots.size(); ++j)
        out.ids[j] = scratch.heap_holds_inputs ? slots[j] : index.input_ids[slots[j]];
    out.dists = std::move(dists);
    return out;
}

}  // namespace

// For example, n_list 10 with no n_probes gives floor(sqrt(10)) = 3. An explicit 0 gives 0 probes,
// and n_list 0 always gives 0.
std::size_t ivf_probe_count(std::size_t n_list, std::optional<std::uint64_t> n_probes) {
    std::size_t p;
    if (n_probes) {
        p = static_cast<std::size_t>(*n_probes);
    } else {
        p = static_cast<std::size_t>(std::floor(std::sqrt(static_cast<double>(n_list))));
        // This raises the count only when n_list is 0, and the min below brings it back to 0.
        if (p == 0) p = 1;
    }
    return std::min(p, n_list);
}

template <class T>
core::Result<IvfIndex<T>, core::AnnError> build_ivf_index(const core::DenseMatrix<T>& data,
                                                          core::DistanceMetric metric,
                                                          std::optional<std::uint64_t> n_list,
                                                          const std::optional<cluster::KMeansConfig>& config,
                                                          std::uint64_t seed, bool verbose) {
    // Manhattan is rejected before any copying or training.
    if (metric == core::DistanceMetric::Manhattan)
        return core::make_err(core::AnnError::distance_not_supported(metric));
    IvfIndex<T> index;
    index.metric = metric;
    index.n = data.nrow();
    index.dim = data.ncol();
    // The single 0 offset keeps offsets.back() defined for an index without rows.
    index.offsets.assign(1, 0);
    if (index.n == 0) return index;  // nothing to train on: no cells, no answers

    const std::size_t n = index.n, dim = index.dim;
    const bool cosine = metric == core::DistanceMetric::Cosine;
    // A contiguous row-major copy lets the kernels and the per-slot copy below read a row as dim
    // consecutive values.
    std::vector<T> rows = data.to_row_major();
    std::vector<T> row_norms;
    // row_norms is indexed by input row. It is later reordered into slot order through input_ids.
    if (cosine)
        core::parallel_map(
            n, row_norms, [&](std::size_t i) { return distance::l2_norm(rows.data() + i * dim, dim); }, 256);

    std::size_t n_cells = n_list ? static_cast<std::size_t>(*n_list) : default_cluster_count(n);
    // An explicit n_list of 0 is raised to one cell.
    if (n_cells == 0) n_cells = 1;
    const std::size_t sample = training_sample_size(n_cells, n);
    if (verbose) core::log_line("Generating IVF index with " + std::to_string(n_cells) + " Voronoi cells.");

    auto parts = partition_rows(rows, n, dim, n_cells, sample, metric, row_norms, config, seed, verbose);
    // A partition error, such as more cells than training samples, is returned as it is.
    if (!parts.ok()) return core::make_err(std::move(parts).error());
    Partition<T> p = std::move(parts).value();

    index.n_list = n_cells;
    index.centroids = std::move(p.centroids);
    index.centroid_norms = std::move(p.centroid_norms);
    index.offsets = std::move(p.offsets);
    // members lists the input row of each slot, cell by cell, in the same order as offsets.
    index.input_ids = std::move(p.members);
    index.data.resize(n * dim);
    if (cosine) index.norms.resize(n);
    // Each iteration writes only slot t's row and norm, so the iterations are independent.
    core::parallel_for(
        0, n,
        [&](std::size_t t) {
            const std::size_t src = index.input_ids[t];
            std::copy(rows.data() + src * dim, rows.data() + (src + 1) * dim, index.data.data() + t * dim);
            if (cosine) index.norms[t] = row_norms[src];
        },
        1024);
    return index;
}

template <class T>
core::Result<IvfIndex<T>, core::AnnError> new_ivf_index(const core::DenseMatrix<T>& data,
                                                        std::optional<std::uint64_t> n_list,
                                                        const std::optional<cluster::KMeansConfig>& config,
                                                        const std::string& metric_name, std::uint64_t seed,
                                                        bool verbose) {
    return build_ivf_index(data, metric_or_default(metric_name), n_list, config, seed, verbose);
}

template <class T>
core::Result<PointAnswer<T>, core::AnnError> ivf_query_point(const IvfIndex<T>& index, std::size_t slot,
                                                             std::size_t k, std::optional<std::uint64_t> n_probes,
                                                             bool verbose, std::atomic<std::uint64_t>& counter) {
    QV_CHECK(slot < index.n, "ivf_query_point: slot out of range");
    if (verbose) count_queried_point(counter, index.n);
    // A fresh scratch for a single point, unlike query_ivf_index, where each worker's scratch is
    // reused.
    IvfScratch<T> scratch;
    ivf_search(index, slot, k, ivf_probe_count(index.n_list, n_probes), scratch);
    return collect_answer(index, slot, scratch);
}

template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_ivf_index(const IvfIndex<T>& index, std::size_t k,
                                                                 std::optional<std::uint64_t> n_probes,
                                                                 bool return_dist, bool verbose) {
    // The probe count is worked out once and shared by every point.
    const std::size_t probes = ivf_probe_count(index.n_list, n_probes);
    return query_all_points<T, IvfScratch<T>>(index.n, 64, return_dist, verbose, NegativeDistances::ClampToZero,
                                              [&](std::size_t slot, IvfScratch<T>& scratch) {
                                                  ivf_search(index, slot, k, probes, scratch);
                                                  return core::Result<PointAnswer<T>, core::AnnError>(
                                                      collect_answer(index, slot, scratch));
                                              });
}

// Instantiated for float and double only, so other files can link against these two element types.
#define QUORVEX_INSTANTIATE(T)                                                                                        \
    template core::Result<IvfIndex<T>, core::AnnError> build_ivf_index<T>(                                          \
        const core::DenseMatrix<T>&, core::DistanceMetric, std::optional<std::uint64_t>,                            \
        const std::optional<cluster::KMeansConfig>&, std::uint64_t, bool);                                          \
    template core::Result<IvfIndex<T>, core::AnnError> new_ivf_index<T>(                                            \
        const core::DenseMatrix<T>&, std::optional<std::uint64_t>, const std::optional<cluster::KMeansConfig>&,     \
        const std::string&, std::uint64_t, bool);                                                                   \
    template core::Result<PointAnswer<T>, core::AnnError> ivf_query_point<T>(                                       \
        const IvfIndex<T>&, std::size_t, std::size_t, std::optional<std::uint64_t>, bool,                           \
        std::atomic<std::uint64_t>&);                                                                               \
    template core::Result<core::KnnResult<T>, core::AnnError> query_ivf_index<T>(                                   \
        const IvfIndex<T>&, std::size_t, std::optional<std::uint64_t>, bool, bool);
QUORVEX_INSTANTIATE(float)
QUORVEX_INSTANTIATE(double)
#undef QUORVEX_INSTANTIATE

}  // namespace quorvex::ann
