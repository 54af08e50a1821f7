/*
 * Carries out the k-means update step: per-label sums and counts, the centroid means drawn from
 * them, and an optional pull of starved centroids toward rows of over-full clusters.
 * update_centroids runs these in that order and refreshes the norms last, so the norms match the
 * centroids as finally moved. Partials are formed per fixed row chunk and merged in a fixed tree,
 * so the floating-point results do not depend on scheduling.
 */
#include "cluster/centroid_update.h"

#include <algorithm>

#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "cluster/parallel_work.h"

namespace quorvex::cluster {

namespace {

// At most this many partial sums; chunks are never shorter than kMinChunk
// rows (except the only one).
constexpr std::size_t kMaxChunks = 16;
constexpr std::size_t kMinChunk = 1024;

template <class T>
void add_into(ClusterSums<T>& into, const ClusterSums<T>& from) {
    kern::add_assign(into.sums.data(), from.sums.data(), into.sums.size());
    for (std::size_t c = 0; c < into.counts.size(); ++c) into.counts[c] += from.counts[c];
}

// Recursive halving over [lo, hi): the lower half receives the upper half.
template <class T>
void combine(std::vector<ClusterSums<T>>& parts, std::size_t lo, std::size_t hi) {
    // The tree's shape depends only on the number of parts: for 5 parts, 1 is added into 0, 4 into
    // 3, 3 into 2, then 2 into 0, so the total lands in parts[lo] with the same rounding on every
    // run.
    if (hi - lo < 2) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    combine(parts, lo, mid);
    combine(parts, mid, hi);
    add_into(parts[lo], parts[mid]);
}

}  // namespace

template <class T>
ClusterSums<T> accumulate_cluster_sums(const T* data, std::size_t dim, std::size_t n, const Label* labels,
                                       std::size_t k) {
    ClusterSums<T> out{std::vector<T>(k * dim, T(0)), std::vector<std::uint64_t>(k, 0)};
    if (n == 0) return out;
    // The chunk length grows with n only, giving at most 16 partials: n = 100000 gives chunk 6250
    // and 16 chunks, while n = 5000 gives chunk 1024 and 5 chunks, the last holding 904 rows.
    const std::size_t chunk = std::max(kMinChunk, (n + kMaxChunks - 1) / kMaxChunks);
    const std::size_t n_chunks = (n + chunk - 1) / chunk;
    std::vector<ClusterSums<T>> parts(n_chunks);
    for_blocks(n, chunk, double(dim), [&](std::size_t lo, std::size_t hi) {
        // The slot comes from the row range, not from the thread, so each chunk's partial always
        // sits in the same place for combine.
        const std::size_t c = lo / chunk;
        ClusterSums<T> p{std::vector<T>(k * dim, T(0)), std::vector<std::uint64_t>(k, 0)};
        for (std::size_t i = lo; i < hi; ++i) {
            const Label l = labels[i];
            // A label at or beyond k would index past the sums and counts, so it stops the update
            // instead.
            QV_CHECK(l < k, "label out of range in the centroid update");
            p.counts[l] += 1;
            kern::add_assign(p.sums.data() + l * dim, data + i * dim, dim);
        }
        parts[c] = std::move(p);
    });
    combine(parts, 0, n_chunks);
    return std::move(parts[0]);
}

template <class T>
void update_centroids(const T* data, std::size_t dim, std::size_t n, const Label* labels, std::vector<T>& centroids,
                      std::vector<T>& centroid_norms, std::size_t k, bool cosine, bool rebalance, std::uint64_t seed) {
    QV_CHECK(centroids.size() >= k * dim && centroid_norms.size() >= k, "centroid buffers are too short");
    const ClusterSums<T> cs = accumulate_cluster_sums(data, dim, n, labels, k);
    for (std::size_t c = 0; c < k; ++c) {
        // A cluster with no rows keeps its previous centroid instead of dividing by zero.
        if (cs.counts[c] == 0) continue;
        const T cnt = static_cast<T>(cs.counts[c]);
        for (std::size_t j = 0; j < dim; ++j) centroids[c * dim + j] = cs.sums[c * dim + j] / cnt;
    }
    if (rebalance) rebalance_small_clusters(centroids, dim, k, data, n, labels, cs.counts, seed);
    for (std::size_t c = 0; c < k; ++c) {
        const T* v = centroids.data() + c * dim;
        // Under cosine this is the L2 norm, otherwise the squared norm, matching what the
        // assignment expects under each metric.
        centroid_norms[c] = cosine ? kern::l2_norm(v, dim) : kern::dot(v, v, dim);
    }
}

template <class T>
std::uint64_t rebalance_small_clusters(std::vector<T>& centroids, std::size_t dim, std::size_t k, const T* data,
                                       std::size_t n, const Label* labels, const std::vector<std::uint64_t>& counts,
                                       std::uint64_t seed) {
    if (n == 0 || k == 0) return 0;
    QV_CHECK(counts.size() >= k && centroids.size() >= k * dim, "rebalancing buffers are too short");
    constexpr std::uint64_t kStep = 715827883ULL;
    // For n = 1000 and k = 10, expected is 100 and small is 25: clusters with at most 25 rows look
    // for a row from a cluster holding more than 100.
    const double expected = static_cast<double>(n) / static_cast<double>(k);
    const double small = 0.25 * expected;
    std::uint64_t probe = seed % n;
    std::uint64_t moved = 0;
    for (std::size_t i = 0; i < k; ++i) {
        if (static_cast<double>(counts[i]) > small) continue;
        bool found = false;
        for (std::size_t t = 0; t < n; ++t) {
            // The probe steps through the rows modulo n, in 128-bit arithmetic so probe + kStep
            // cannot overflow. It carries over from one small cluster to the next, so their
            // searches start at different rows; at most n probes are tried per cluster.
            probe = static_cast<std::uint64_t>((static_cast<unsigned __int128>(probe) + kStep) % n);
            const Label j = labels[probe];
            QV_CHECK(j < k, "label out of range in rebalancing");
            // The donor row must belong to another cluster holding more than the expected share.
            // Counts are not updated after a move, so one over-full cluster can donate to several
            // small ones.
            if (j != i && static_cast<double>(counts[j]) > expected) {
                found = true;
                break;
            }
        }
        if (!found) continue;
        // The old centroid weighs as many rows as the cluster had, capped at 5: an empty cluster
        // (w = 0) jumps onto the row, and one with 3 rows moves to (3 c + x) / 4.
        const T w = static_cast<T>(std::min<std::uint64_t>(counts[i], 5));
        const T* x = data + probe * dim;
        T* ci = centroids.data() + i * dim;
        for (std::size_t d = 0; d < dim; ++d) ci[d] = (ci[d] * w + x[d]) / (w + T(1));
        ++moved;
    }
    return moved;
}

#define QV_INSTANTIATE(T)                                                                                          \
    template ClusterSums<T> accumulate_cluster_sums<T>(const T*, std::size_t, std::size_t, const Label*,           \
                                                       std::size_t);                                               \
    template void update_centroids<T>(const T*, std::size_t, std::size_t, const Label*, std::vector<T>&,           \
                                      std::vector<T>&, std::size_t, bool, bool, std::uint64_t);                    \
    template std::uint64_t rebalance_small_clusters<T>(std::vector<T>&, std::size_t, std::size_t, const T*,        \
                                                       std::size_t, const Label*, const std::vector<std::uint64_t>&, \
                                                       std::uint64_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::cluster
