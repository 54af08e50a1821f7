/*
 * Labels rows against trained centroids, computes the row and centroid norms the k-means driver
 * needs, and builds what the cluster-based indexes search: seeded training samples,
 * counting-sorted cell lists and the probe order of a query. Buffers are checked against their
 * stated shape before they are read. Row loops are split into [lo, hi) blocks through for_blocks,
 * while centroid loops run on the calling thread. Below 16 dimensions, assignment scores packed
 * blocks of centroids itself; from 16 on, it defers to assign_points.
 */
#include "cluster/kmeans_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "cluster/assignment.h"
#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "core/log.h"
#include "cluster/parallel_work.h"
#include "core/sampling.h"

namespace quorvex::cluster {

namespace {

constexpr std::size_t kRowGrain = 256;
// Centroids scored together per pass over a row below 16 dimensions.
constexpr std::size_t kLanes = 8;

// The first check divides so that an oversized rows * dim cannot wrap around and pass. With dim =
// 0, any length is accepted.
void check_len(std::size_t len, std::size_t rows, std::size_t dim, const char* what) {
    QV_CHECK(dim == 0 || rows <= len / dim, std::string(what) + " buffer is shorter than its shape");
    QV_CHECK(len >= rows * dim, std::string(what) + " buffer is shorter than its shape");
}

// NaN after every number.
template <class T>
bool pair_less(const ProbePair<T>& a, const ProbePair<T>& b) {
    // Plain < stops being the strict weak ordering that nth_element and sort require once NaN
    // appears. Here two NaNs compare equivalent, and a NaN is greater than every number.
    if (std::isnan(a.first)) return false;
    if (std::isnan(b.first)) return true;
    return a.first < b.first;
}

}  // namespace

template <class T>
std::vector<Label> assign_to_centroids(const std::vector<T>& data, const std::vector<T>& data_norms, std::size_t dim,
                                       std::size_t n, const std::vector<T>& centroids,
                                       const std::vector<T>& centroid_norms, std::size_t k, DistanceMetric metric) {
    (void)data_norms;
    // data_norms is ignored: the small-dimension path needs no row norms, and the larger path
    // recomputes its own.
    check_len(data.size(), n, dim, "data");
    check_len(centroids.size(), k, dim, "centroid");
    if (n == 0) return {};
    if (dim < 16) {
        std::vector<T> term(k);
        // Both metrics reduce to maximising a score. For squared Euclidean, |x - c|^2 = |x|^2 -
        // 2x·c + |c|^2 with |x|^2 fixed per row, so the nearest centroid maximises 2x·c - term
        // with term = |c|^2. Under Cosine the score is x·c / |c|, the row norm again being fixed;
        // a zero-norm centroid gets term 0 and scores 0.
        if (metric == DistanceMetric::SquaredEuclidean) {
            for (std::size_t c = 0; c < k; ++c)
                term[c] = kern::dot(centroids.data() + c * dim, centroids.data() + c * dim, dim);
        } else if (metric == DistanceMetric::Cosine) {
            QV_CHECK(centroid_norms.size() >= k, "centroid norms are missing");
            for (std::size_t c = 0; c < k; ++c) term[c] = centroid_norms[c] > T(0) ? T(1) / centroid_norms[c] : T(0);
        } else {
            core::fail("internal error: entered unreachable code: Manhatten is not reachable for direct assign.");
        }
        const bool cosine = metric == DistanceMetric::Cosine;
        // Centroids in blocks of kLanes, stored dimension-major within a
        // block, so one pass over a row scores kLanes centroids at once
        // (each product summed in dimension order). Unused lanes score -inf.
        const std::size_t n_blocks = (k + kLanes - 1) / kLanes;
        // Example: k = 10 gives two blocks, and centroid 9 lands in block 1, lane 1, with
        // coordinate j at packed[(dim + j) * 8 + 1].
        std::vector<T> packed(n_blocks * dim * kLanes, T(0));
        std::vector<T> packed_term(n_blocks * kLanes, std::numeric_limits<T>::infinity());
        for (std::size_t c = 0; c < k; ++c) {
            const std::size_t b = c / kLanes, l = c % kLanes;
            for (std::size_t j = 0; j < dim; ++j) packed[(b * dim + j) * kLanes + l] = centroids[c * dim + j];
            packed_term[b * kLanes + l] = term[c];
        }
        std::vector<Label> labels(n, 0);
        for_blocks(n, kRowGrain, double(k) * double(dim + 1), [&](std::size_t lo, std::size_t hi) {
            T acc[kLanes];
            for (std::size_t i = lo; i < hi; ++i) {
                const T* x = data.data() + i * dim;
                // best starts at -inf and only a strictly greater score replaces it. Ties
                // therefore keep the lower centroid index, and a row whose scores are all NaN
                // keeps label 0.
                T best = -std::numeric_limits<T>::infinity();
                Label label = 0;
                for (std::size_t b = 0; b < n_blocks; ++b) {
                    const T* pc = packed.data() + b * dim * kLanes;
                    for (std::size_t l = 0; l < kLanes; ++l) acc[l] = T(0);
                    for (std::size_t j = 0; j < dim; ++j) {
                        const T xj = x[j];
                        for (std::size_t l = 0; l < kLanes; ++l) acc[l] += xj * pc[j * kLanes + l];
                    }
                    const T* tb = packed_term.data() + b * kLanes;
                    // The last block may be partial: with k = 10, block 1 scores only lanes 0 and
                    // 1.
                    const std::size_t lanes = std::min(kLanes, k - b * kLanes);
                    for (std::size_t l = 0; l < lanes; ++l) {
                        const T score = cosine ? acc[l] * tb[l] : T(2) * acc[l] - tb[l];
                        if (score > best) {
                            best = score;
                            label = b * kLanes + l;
                        }
                    }
                }
                labels[i] = label;
            }
        });
        return labels;
    }
    if (metric == DistanceMetric::Manhattan)
        core::fail("internal error: entered unreachable code: Manhatten is not reachable for GEMM.");
    const bool cosine = metric == DistanceMetric::Cosine;
    // From 16 dimensions on, the norms passed in are not used. rn and cn are recomputed as metric
    // norms, and assign_points gets no previous labels, so every row is fully assigned. upper and
    // lower are scratch that is dropped afterwards.
    std::vector<T> rn(n), cn(k);
    for_blocks(n, kRowGrain, double(dim), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const T* x = data.data() + i * dim;
            rn[i] = cosine ? kern::l2_norm(x, dim) : kern::dot(x, x, dim);
        }
    });
    for (std::size_t c = 0; c < k; ++c) {
        const T* x = centroids.data() + c * dim;
        cn[c] = cosine ? kern::l2_norm(x, dim) : kern::dot(x, x, dim);
    }
    std::vector<Label> labels(n, 0);
    std::vector<T> upper(n, T(0)), lower(n, T(0));
    assign_points(data.data(), n, rn.data(), dim, centroids.data(), cn.data(), k, metric, nullptr, labels.data(),
                  upper.data(), lower.data());
    return labels;
}

template <class T>
std::vector<T> compute_data_norms(const std::vector<T>& data, std::size_t dim, std::size_t n, DistanceMetric metric) {
    check_len(data.size(), n, dim, "data");
    // Cosine selects the L2 norm; every other metric gets the squared norm.
    const bool l2 = metric == DistanceMetric::Cosine;
    std::vector<T> out(n);
    for_blocks(n, kRowGrain, double(dim), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            const T* x = data.data() + i * dim;
            out[i] = l2 ? kern::l2_norm(x, dim) : kern::dot(x, x, dim);
        }
    });
    return out;
}

template <class T>
std::vector<T> compute_l2_norms(const std::vector<T>& data, std::size_t dim, std::size_t n) {
    check_len(data.size(), n, dim, "data");
    std::vector<T> out(n);
    for_blocks(n, kRowGrain, double(dim), [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) out[i] = kern::l2_norm(data.data() + i * dim, dim);
    });
    return out;
}

template <class T>
std::vector<T> compute_centroid_norms(const std::vector<T>& centroids, std::size_t dim, std::size_t k,
                                      DistanceMetric metric) {
    check_len(centroids.size(), k, dim, "centroid");
    const bool l2 = metric == DistanceMetric::Cosine;
    std::vector<T> out(k);
    for (std::size_t c = 0; c < k; ++c) {
        const T* x = centroids.data() + c * dim;
        out[c] = l2 ? kern::l2_norm(x, dim) : kern::dot(x, x, dim);
    }
    return out;
}

template <class T>
TrainingSample<T> sample_training_rows(const std::vector<T>& data, std::size_t dim, std::size_t n,
                                       std::size_t n_sample, std::uint64_t seed) {
    check_len(data.size(), n, dim, "data");
    // The whole range 0..n-1 is shuffled with the seeded generator and then cut to m. Equal seeds
    // therefore give the same sample, and n_sample >= n returns every row in permuted order.
    // Example: n = 5 with n_sample = 2 keeps the first two ids of the permutation.
    core::ChaCha12 g(seed);
    std::vector<std::uint64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = i;
    core::shuffle(g, ids);
    const std::size_t m = std::min(n_sample, n);
    ids.resize(m);
    TrainingSample<T> out;
    out.rows.reserve(m * dim);
    for (std::size_t j = 0; j < m; ++j)
        out.rows.insert(out.rows.end(), data.begin() + ids[j] * dim, data.begin() + (ids[j] + 1) * dim);
    out.ids = std::move(ids);
    return out;
}

// Counting sort: offsets[l + 1] counts label l, and a prefix sum turns counts into start
// positions. A cursor per cell then places rows in ascending order. Example: labels [1, 0, 1] with
// k = 2 give counts [0, 1, 2], offsets [0, 1, 3] and members [1, 0, 2].
ClusterCells group_by_cluster(std::vector<Label> labels, std::size_t n, std::size_t k) {
    QV_CHECK(labels.size() == n, "group_by_cluster: label count differs from n");
    ClusterCells out;
    out.offsets.assign(k + 1, 0);
    for (Label l : labels) {
        // The label is checked before the increment, so a bad label cannot write past offsets.
        QV_CHECK(l < k, "group_by_cluster: label out of range");
        out.offsets[l + 1] += 1;
    }
    for (std::size_t j = 1; j <= k; ++j) out.offsets[j] += out.offsets[j - 1];
    // cursor starts as a copy of the offsets and advances as each cell fills, leaving out.offsets
    // intact.
    std::vector<std::uint64_t> cursor(out.offsets.begin(), out.offsets.end());
    out.members.assign(n, 0);
    for (std::size_t j = 0; j < n; ++j) out.members[cursor[labels[j]]++] = j;
    return out;
}

template <class T>
std::vector<std::uint64_t> nearest_centroids(std::vector<ProbePair<T>>& pairs,
                                             const std::vector<std::uint64_t>& offsets, std::size_t n_probes,
                                             std::size_t min_candidates) {
    const std::size_t t = pairs.size();
    const std::size_t b = std::min(t, n_probes);
    // Only the n_probes nearest are ordered at first: nth_element moves them to the front
    // unsorted, and the sort orders just those.
    if (t > n_probes)
        std::nth_element(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(n_probes), pairs.end(),
                         pair_less<T>);
    std::sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(b), pair_less<T>);
    std::vector<std::uint64_t> out;
    out.reserve(b);
    std::uint64_t sum = 0;
    auto take = [&](const ProbePair<T>& p) {
        const std::uint64_t c = p.second;
        QV_CHECK(c + 1 < offsets.size(), "nearest_centroids: centroid index beyond the cell offsets");
        out.push_back(c);
        sum += offsets[c + 1] - offsets[c];
    };
    for (std::size_t j = 0; j < b; ++j) take(pairs[j]);
    // Both conditions must hold, and the remainder is sorted only when they do not. Example:
    // n_probes = 2, min_candidates = 100 and nearest cells of 40, 30 and 50 rows. Two cells give
    // 70, the third brings 120, and three cells are returned.
    if (out.size() >= n_probes && sum >= min_candidates) return out;
    std::sort(pairs.begin() + static_cast<std::ptrdiff_t>(b), pairs.end(), pair_less<T>);
    for (std::size_t j = b; j < t; ++j) {
        take(pairs[j]);
        if (out.size() >= n_probes && sum >= min_candidates) return out;
    }
    // Reached when all cells together hold fewer than min_candidates rows or there are fewer than
    // n_probes pairs; every pair is then returned.
    return out;
}

// Same counting sort as group_by_cluster, run over the flat id table. Rows enter each cell in
// ascending order, and a row listing an id twice appears twice in that cell. per_row = 0 gives no
// members and all-zero offsets.
IdCells group_rows_by_ids(const std::vector<std::uint32_t>& ids, std::size_t rows, std::size_t per_row,
                          std::size_t n_ids) {
    QV_CHECK(per_row == 0 || rows <= ids.size() / per_row, "group_rows_by_ids: id table is too short");
    const std::size_t e = rows * per_row;
    IdCells out;
    out.offsets.assign(n_ids + 1, 0);
    for (std::size_t j = 0; j < e; ++j) {
        QV_CHECK(ids[j] < n_ids, "group_rows_by_ids: id out of range");
        out.offsets[ids[j] + 1] += 1;
    }
    for (std::size_t j = 1; j <= n_ids; ++j) out.offsets[j] += out.offsets[j - 1];
    std::vector<std::uint64_t> cursor(out.offsets.begin(), out.offsets.end());
    out.members.assign(e, 0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t j = 0; j < per_row; ++j) out.members[cursor[ids[r * per_row + j]]++] = static_cast<std::uint32_t>(r);
    return out;
}

void print_cluster_size_diagnostics(const std::vector<Label>& labels, std::size_t k) {
    QV_CHECK(k >= 1, "cluster size diagnostics need at least one cluster");
    std::vector<std::uint64_t> counts(k, 0);
    for (Label l : labels) {
        QV_CHECK(l < k, "cluster size diagnostics: label out of range");
        counts[l] += 1;
    }
    // Sorted sizes are read at indices k / 4, k / 2 and 3k / 4, so k = 4 reads positions 1, 2 and
    // 3 and an even k takes the upper middle as median. The mean is the integer quotient of the
    // label count by k, and the imbalance ratio divides the largest size by it.
    std::sort(counts.begin(), counts.end());
    const std::uint64_t mean = labels.size() / k;
    auto s = [](std::uint64_t v) { return std::to_string(v); };
    core::log_line("   Cluster size distribution (diagnostics):");
    core::log_line("     Min:    " + s(counts.front()));
    core::log_line("     P25:    " + s(counts[k / 4]));
    core::log_line("     Median: " + s(counts[k / 2]));
    core::log_line("     P75:    " + s(counts[(3 * k) / 4]));
    core::log_line("     Max:    " + s(counts.back()));
    core::log_line("     Mean:   " + s(mean));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(counts.back()) / static_cast<double>(mean));
    core::log_line(std::string("     Imbalance ratio: ") + buf);
}

template <class T>
void clamp_negative_distances(std::optional<std::vector<std::vector<T>>>& lists) {
    // An empty optional is left as it is.
    if (!lists) return;
    for (auto& v : *lists)
        for (T& x : v)
            if (x < T(0)) x = T(0);
}

// Explicit float and double instantiations of every template defined here.
#define QV_INSTANTIATE(T)                                                                                           \
    template std::vector<Label> assign_to_centroids<T>(const std::vector<T>&, const std::vector<T>&, std::size_t,   \
                                                       std::size_t, const std::vector<T>&, const std::vector<T>&,   \
                                                       std::size_t, DistanceMetric);                                \
    template std::vector<T> compute_data_norms<T>(const std::vector<T>&, std::size_t, std::size_t, DistanceMetric); \
    template std::vector<T> compute_l2_norms<T>(const std::vector<T>&, std::size_t, std::size_t);                   \
    template std::vector<T> compute_centroid_norms<T>(const std::vector<T>&, std::size_t, std::size_t,              \
                                                      DistanceMetric);                                              \
    template TrainingSample<T> sample_training_rows<T>(const std::vector<T>&, std::size_t, std::size_t,             \
                                                       std::size_t, std::uint64_t);                                 \
    template std::vector<std::uint64_t> nearest_centroids<T>(std::vector<ProbePair<T>>&,                           \
                                                             const std::vector<std::uint64_t>&, std::size_t,        \
                                                             std::size_t);                                          \
    template void clamp_negative_distances<T>(std::optional<std::vector<std::vector<T>>>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::cluster
