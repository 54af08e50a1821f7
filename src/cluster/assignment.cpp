/*
 * Assigns each row to its best centroid, writing a label plus two per-row values derived from the
 * best and second-best centroids. When previous labels exist, the metric is squared Euclidean, d
 * >= 256 and k > 0, assign_points first trials a prefix bound on one block of rows. It doubles the
 * prefix width until few exact distances are needed, then runs gemm_assign_block over every chunk.
 * Otherwise score_path ranks centroids by a linear score from one matrix product per centroid
 * block. Both paths run 512-row chunks through for_tasks, each using its worker's scratch from a
 * workspace grown to the pool size.
 */
#include "cluster/assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "cluster/parallel_work.h"

namespace quorvex::cluster {

namespace {

// Rows per parallel task; each task writes only its own rows' outputs.
constexpr std::size_t kRowChunk = 512;
constexpr std::size_t kCentroidBlock = 4096;
// The first 512 rows form the trial block used to choose the prefix width.
constexpr std::size_t kTrialRows = 512;

template <class T>
T positive_or_zero(T v) {
    return v > T(0) ? v : T(0);
}

// The calling worker's scratch; sized for the pool before a region starts.
// A task holds it only while it runs no nested parallel work.
template <class T>
AssignScratch<T>& worker_scratch(AssignWorkspace<T>& ws) {
    // The index must be below the workspace size, so size_for_pool has to run before any region
    // that calls this.
    const std::size_t w = core::worker_index();
    QV_CHECK(w < ws.per_worker.size(), "assignment: worker index beyond the pool size");
    return ws.per_worker[w];
}

template <class T>
void size_for_pool(AssignWorkspace<T>& ws) {
    const std::size_t workers = core::num_threads();
    // It only grows, so scratch kept from earlier calls is preserved.
    if (ws.per_worker.size() < workers) ws.per_worker.resize(workers);
}

// Score path: highest linear score offset_c + scale_c * (x . c).
template <class T>
void score_path(const T* data, std::size_t n, const T* data_norms, std::size_t d, const T* centroids,
                const T* centroid_norms, std::size_t k, DistanceMetric metric, Label* labels, T* upper, T* lower,
                AssignWorkspace<T>& ws) {
    QV_CHECK(metric == DistanceMetric::SquaredEuclidean || metric == DistanceMetric::Cosine,
             "assignment supports only squared Euclidean and cosine distances");
    const bool cosine = metric == DistanceMetric::Cosine;
    std::vector<T> scale(k), offset(k);
    for (std::size_t c = 0; c < k; ++c) {
        if (cosine) {
            // For cosine the score is x . c / |c|. A zero centroid scores 0 instead of dividing by
            // zero.
            scale[c] = centroid_norms[c] > T(0) ? T(1) / centroid_norms[c] : T(0);
            offset[c] = T(0);
        } else {
            // The score is 2 x . c - centroid_norms[c]. With squared norms, data_norms minus that
            // score is |x - c|^2, so the highest score is the nearest centroid.
            scale[c] = T(2);
            offset[c] = -centroid_norms[c];
        }
    }
    const T neg_inf = -std::numeric_limits<T>::infinity();
    const std::size_t n_chunks = (n + kRowChunk - 1) / kRowChunk;
    // Chunks are independent; each task borrows its worker's scratch.
    const double work = static_cast<double>(n) * static_cast<double>(k) * static_cast<double>(d);
    size_for_pool(ws);
    for_tasks(n_chunks, work, [&](std::size_t chunk) {
        const std::size_t lo = chunk * kRowChunk;
        const std::size_t m = std::min(kRowChunk, n - lo);
        AssignScratch<T>& scratch = worker_scratch(ws);
        auto& rec = scratch.records;
        // Best and second both start at -inf, so the first centroid always becomes best.
        rec.assign(m, RowRecord<T>{neg_inf, neg_inf, 0});
        const T* rows = data + lo * d;
        for (std::size_t b0 = 0; b0 < k; b0 += kCentroidBlock) {
            const std::size_t bc = std::min(kCentroidBlock, k - b0);
            gemm_dot_block(rows, m * d, m, centroids + b0 * d, bc * d, d, d, bc, scratch.product);
            const auto& p = scratch.product;
            for (std::size_t r = 0; r < m; ++r) {
                RowRecord<T>& rr = rec[r];
                const T* pr = p.values.data() + r * bc;
                for (std::size_t j = 0; j < bc; ++j) {
                    const std::size_t c = b0 + j;
                    const T s = offset[c] + scale[c] * pr[j];
                    // A new best pushes the old best into second; any other score competes only
                    // for second.
                    if (s > rr.best || (s == rr.best && c < rr.index)) {
                        rr.second = rr.best;
                        rr.best = s;
                        rr.index = c;
                    } else if (s > rr.second) {
                        rr.second = s;
                    }
                }
            }
        }
        for (std::size_t r = 0; r < m; ++r) {
            const std::size_t i = lo + r;
            const RowRecord<T>& rr = rec[r];
            if (cosine) {
                const T nu = data_norms[i] > T(0) ? T(1) / data_norms[i] : T(0);
                // Cosine values are 1 minus the best and second scores times 1/|x|. A zero row
                // gives 1 for both.
                upper[i] = T(1) - rr.best * nu;
                lower[i] = T(1) - rr.second * nu;
            } else {
                const T N = data_norms[i];
                // Clamped at zero because rounding can make N - best slightly negative before the
                // square root.
                upper[i] = std::sqrt(positive_or_zero(N - rr.best));
                lower[i] = std::sqrt(positive_or_zero(N - rr.second));
            }
            labels[i] = rr.index;
        }
    });
}

template <class T>
void prefix_norms_of(const T* centroids, std::size_t k, std::size_t d, std::size_t w, std::vector<T>& out) {
    out.resize(k);
    // Squared norm of each centroid's first w coordinates.
    for (std::size_t c = 0; c < k; ++c) out[c] = kern::dot(centroids + c * d, centroids + c * d, w);
}

// The body of gemm_assign_block. It returns early, with a partial count, once
// that count exceeds `stop_above`: the count only grows, so a caller comparing
// it with a limit of at least `stop_above` decides as on the full count.
template <class T>
std::size_t prefix_assign_block(const T* rows, std::size_t m, const Label* previous_labels, const T* centroids,
                                std::size_t k, const T* prefix_norms, std::size_t d, std::size_t w,
                                AssignScratch<T>& scratch, double stop_above) {
    QV_CHECK(w <= d, "prefix width exceeds the dimension");
    const T inf = std::numeric_limits<T>::infinity();
    auto& rec = scratch.records;
    rec.resize(m);
    std::vector<T>& row_prefix = scratch.prefix_norms;
    row_prefix.resize(m);
    for (std::size_t r = 0; r < m; ++r) {
        const Label prev = previous_labels[r];
        QV_CHECK(prev < k, "previous label out of range");
        const T* x = rows + r * d;
        // Each row starts with the exact distance to its previous centroid as best, so the very
        // first bounds can prune. Second starts at +inf.
        rec[r] = RowRecord<T>{kern::squared_euclidean(x, centroids + prev * d, d), inf, prev};
        row_prefix[r] = kern::dot(x, x, w);
    }
    std::size_t exact = 0;
    for (std::size_t b0 = 0; b0 < k; b0 += kCentroidBlock) {
        const std::size_t bc = std::min(kCentroidBlock, k - b0);
        gemm_dot_block(rows, m * d, m, centroids + b0 * d, bc * d, d, w, bc, scratch.product);
        const auto& p = scratch.product;
        for (std::size_t r = 0; r < m; ++r) {
            RowRecord<T>& rr = rec[r];
            const Label prev = previous_labels[r];
            const T* x = rows + r * d;
            const T* pr = p.values.data() + r * bc;
            for (std::size_t j = 0; j < bc; ++j) {
                const std::size_t c = b0 + j;
                // The previous centroid was measured above, so it is skipped here.
                if (c == prev) continue;
                // L is the squared distance over the first w coordinates only, a lower bound on
                // the full one. If it already reaches best, the exact distance is skipped and L
                // stands in as a candidate for second.
                const T L = positive_or_zero(prefix_norms[c] + row_prefix[r] - T(2) * pr[j]);
                T candidate;
                if (rr.best > L) {
                    const T D = kern::squared_euclidean(x, centroids + c * d, d);
                    ++exact;
                    if (D < rr.best) {
                        candidate = rr.best;
                        rr.best = D;
                        rr.index = c;
                    } else {
                        candidate = D;
                    }
                } else {
                    candidate = L;
                }
                // Candidates may be bounds L, so second is at most the true runner-up's squared
                // distance, not necessarily equal to it.
                if (candidate < rr.second || std::isnan(rr.second)) rr.second = candidate;
            }
            // The stop test runs after each row. With m 512 and k 1000, the trial limit is 25600
            // exact distances.
            if (static_cast<double>(exact) > stop_above) return exact;
        }
    }
    return exact;
}

}  // namespace

template <class T>
std::size_t gemm_assign_block(const T* rows, std::size_t m, const Label* previous_labels, const T* centroids,
                              std::size_t k, const T* prefix_norms, std::size_t d, std::size_t w,
                              AssignScratch<T>& scratch) {
    // An infinite limit never triggers, so the whole block is processed.
    return prefix_assign_block(rows, m, previous_labels, centroids, k, prefix_norms, d, w, scratch,
                               std::numeric_limits<double>::infinity());
}

template <class T>
void assign_points(const T* data, std::size_t n, const T* data_norms, std::size_t d, const T* centroids,
                   const T* centroid_norms, std::size_t k, DistanceMetric metric, const Label* previous_labels,
                   Label* labels, T* upper, T* lower, AssignWorkspace<T>* workspace) {
    QV_CHECK(d > 0, "assignment needs at least one dimension");
    if (n == 0) return;
    AssignWorkspace<T> own;
    // Without a caller's workspace, a local one lives only for this call.
    AssignWorkspace<T>& ws = workspace != nullptr ? *workspace : own;
    if (previous_labels != nullptr && metric == DistanceMetric::SquaredEuclidean && d >= 256 && k > 0) {
        // The prefix width starts at d / 16 but is at least 32; d 1024 gives 64.
        std::size_t w = std::min(std::max<std::size_t>(32, d / 16), d);
        const std::size_t m = std::min(n, kTrialRows);
        // The prefix bound is used when it leaves at most 5 % of the pairs of a
        // trial block to exact distances; the trial stops counting past that.
        const double exact_limit = 0.05 * static_cast<double>(m) * static_cast<double>(k);
        std::vector<T> prefix;
        size_for_pool(ws);
        AssignScratch<T>& trial = worker_scratch(ws);
        bool accepted = false;
        for (;;) {
            prefix_norms_of(centroids, k, d, w, prefix);
            const std::size_t e =
                prefix_assign_block(data, m, previous_labels, centroids, k, prefix.data(), d, w, trial, exact_limit);
            // Accepted when at most 5 % of pairs needed exact distances. The early stop returns
            // just above the limit, so rejection needs no full count.
            if (exact_limit >= static_cast<double>(e)) {
                accepted = true;
                break;
            }
            // Each rejection doubles w. For d 1024 it tries 64, 128, 256 and 512, then gives up at
            // 1024 > 512 and falls back to the score path.
            w *= 2;
            if (w > d / 2) break;
        }
        if (accepted) {
            const std::size_t n_chunks = (n + kRowChunk - 1) / kRowChunk;
            const double work = static_cast<double>(n) * static_cast<double>(k) * static_cast<double>(w);
            for_tasks(n_chunks, work, [&](std::size_t chunk) {
                const std::size_t lo = chunk * kRowChunk;
                const std::size_t mm = std::min(kRowChunk, n - lo);
                AssignScratch<T>& scratch = worker_scratch(ws);
                // Each chunk recomputes from its own scratch; the trial's records are not reused.
                gemm_assign_block(data + lo * d, mm, previous_labels + lo, centroids, k, prefix.data(), d, w, scratch);
                for (std::size_t r = 0; r < mm; ++r) {
                    const RowRecord<T>& rr = scratch.records[r];
                    labels[lo + r] = rr.index;
                    // Records hold squared distances, so square roots turn them into distances.
                    upper[lo + r] = std::sqrt(rr.best);
                    lower[lo + r] = std::sqrt(rr.second);
                }
            });
            return;
        }
    }
    // Every other case takes the score path, including cosine or missing previous labels. The
    // score path rejects metrics other than squared Euclidean and cosine.
    score_path(data, n, data_norms, d, centroids, centroid_norms, k, metric, labels, upper, lower, ws);
}

// Explicit instantiations for float and double, the only element types built here.
#define QV_INSTANTIATE(T)                                                                                       \
    template void assign_points<T>(const T*, std::size_t, const T*, std::size_t, const T*, const T*, std::size_t, \
                                   DistanceMetric, const Label*, Label*, T*, T*,                                 \
                                   AssignWorkspace<T>*);                                                         \
    template std::size_t gemm_assign_block<T>(const T*, std::size_t, const Label*, const T*, std::size_t,        \
                                              const T*, std::size_t, std::size_t, AssignScratch<T>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::cluster
