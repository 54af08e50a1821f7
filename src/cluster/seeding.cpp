/*
 * Seeds k-means centres from row-major data. kmeans_parallel_init starts from one random row. In
 * each of floor(ln k + 1) passes it folds the newest candidates into each row's nearest-candidate
 * cost, then draws 2k rows with probability proportional to cost. A k-means++ pass over the
 * candidates, driven by its own seeded generator, reduces them to k, and a third seeded shuffle
 * fills any shortfall. fold_costs computes pair costs directly when d < 16 and through blocked
 * matrix products otherwise, reusing one product buffer per worker across passes.
 */
#include "cluster/seeding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cluster/gemm.h"
#include "cluster/sampling.h"
#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "cluster/parallel_work.h"
#include "core/sampling.h"

namespace quorvex::cluster {

namespace {

constexpr std::size_t kRowChunk = 512;
// The product buffer of one task therefore holds at most 512 x 4096 values.
constexpr std::size_t kCandidateBlock = 4096;

// Returns the squared Euclidean distance, or the cosine distance 1 - x·c/(|x||c|). When the norm
// product is not positive (a zero row, or a NaN norm), the cost is 1.
template <class T>
T pair_cost(const T* x, T nx, const T* c, T nc, std::size_t d, DistanceMetric metric) {
    if (metric == DistanceMetric::SquaredEuclidean) return kern::squared_euclidean(x, c, d);
    const T p = nx * nc;
    if (!(p > T(0))) return T(1);
    return T(1) - kern::dot(x, c, d) / p;
}

// cost[i] = min(cost[i], min over candidates [from, to) of their pair cost).
// `products`: one product buffer per worker of the pool, kept across calls.
template <class T>
void fold_costs(const T* data, const T* norms, std::size_t d, std::size_t n, const std::vector<T>& cands,
                const std::vector<T>& cand_norms, std::size_t from, std::size_t to, DistanceMetric metric,
                std::vector<T>& cost, std::vector<ProductMatrix<T>>& products) {
    QV_CHECK(metric == DistanceMetric::SquaredEuclidean || metric == DistanceMetric::Cosine,
             "k-means|| supports only squared Euclidean and cosine distances");
    QV_CHECK(d > 0, "k-means|| needs at least one dimension");
    // Only candidates added since the previous call are compared, because cost already holds the
    // minimum over the earlier ones.
    const std::size_t nc = to - from;
    if (nc == 0) return;
    const T inf = std::numeric_limits<T>::infinity();
    // With few dimensions, pair costs are computed row by row instead of through matrix products.
    if (d < 16) {
        for_blocks(n, kRowChunk, double(nc) * double(d), [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) {
                T m = inf;
                for (std::size_t c = from; c < to; ++c) {
                    const T v = pair_cost(data + i * d, norms[i], cands.data() + c * d, cand_norms[c], d, metric);
                    if (v < m) m = v;
                }
                if (m < cost[i]) cost[i] = m;
            }
        });
        return;
    }
    std::vector<T> sq(nc);
    // cand_norms are plain L2 norms, so they are squared here for the distance expansion.
    for (std::size_t c = 0; c < nc; ++c) sq[c] = cand_norms[from + c] * cand_norms[from + c];
    const T* cbase = cands.data() + from * d;
    // A task holds its worker's buffer only while no nested work runs.
    if (products.size() < core::num_threads()) products.resize(core::num_threads());
    for_blocks(n, kRowChunk, double(nc) * double(d), [&](std::size_t lo, std::size_t hi) {
        const std::size_t worker = core::worker_index();
        QV_CHECK(worker < products.size(), "k-means||: worker index beyond the pool size");
        ProductMatrix<T>& product = products[worker];
        const std::size_t m = hi - lo;
        // Candidates are processed in blocks of at most kCandidateBlock, so the product holds m x
        // bc values per step.
        for (std::size_t b0 = 0; b0 < nc; b0 += kCandidateBlock) {
            const std::size_t bc = std::min(kCandidateBlock, nc - b0);
            gemm_dot_block(data + lo * d, m * d, m, cbase + b0 * d, bc * d, d, d, bc, product);
            for (std::size_t r = 0; r < m; ++r) {
                const std::size_t i = lo + r;
                const T nx = norms[i];
                const T* pr = product.values.data() + r * bc;
                // Starting from the stored cost folds each block into the earlier minimum.
                T best = cost[i];
                for (std::size_t j = 0; j < bc; ++j) {
                    T v;
                    if (metric == DistanceMetric::SquaredEuclidean) {
                        v = sq[b0 + j] + nx * nx - T(2) * pr[j];
                        // |c|^2 + |x|^2 - 2x·c can round below zero. The negated test also maps
                        // NaN to 0.
                        if (!(v > T(0))) v = T(0);
                    } else {
                        const T p = cand_norms[from + b0 + j] * nx;
                        v = p > T(0) ? T(1) - pr[j] / p : T(1);
                    }
                    if (v < best) best = v;
                }
                cost[i] = best;
            }
        }
    });
}

}  // namespace

// Examples: k = 1 gives floor(0 + 1) = 1 pass, and k = 10 gives floor(2.30 + 1) = 3. For k = 0 the
// log is -infinity, so p is negative and the result is 0.
std::size_t kmeans_parallel_passes(std::size_t k) {
    const double p = std::floor(std::log(static_cast<double>(k)) + 1.0);
    if (!(p > 0.0)) return 0;  // negative or NaN
    if (p >= 1e18) return static_cast<std::size_t>(1e18);
    return static_cast<std::size_t>(p);
}

template <class T>
std::vector<T> kmeans_parallel_init(const T* data, const T* l2_norms, std::size_t d, std::size_t n, std::size_t k,
                                    DistanceMetric metric, std::uint64_t seed) {
    if (k == 0) return {};
    QV_CHECK(n > 0, "cannot seed centroids from zero rows");
    QV_CHECK(k <= n, "more centroids than rows");
    QV_CHECK(d > 0, "k-means|| needs at least one dimension");
    core::ChaCha12 g(seed);
    const std::size_t passes = kmeans_parallel_passes(k);

    std::vector<T> cands;
    std::vector<T> cand_norms;
    std::vector<std::size_t> cand_rows;
    // Room for every candidate: one first row, then 2k per pass.
    if (passes <= (std::numeric_limits<std::size_t>::max() / d - 1) / (2 * k)) cands.reserve((1 + passes * 2 * k) * d);
    auto append = [&](std::size_t row) {
        cands.insert(cands.end(), data + row * d, data + (row + 1) * d);
        cand_norms.push_back(l2_norms[row]);
        cand_rows.push_back(row);
    };
    append(static_cast<std::size_t>(core::uniform_index(g, n)));

    // Infinite starting costs let the first fold set every row.
    std::vector<T> cost(n, std::numeric_limits<T>::infinity());
    std::vector<double> running(n);
    std::vector<ProductMatrix<T>> products;
    // Counts the candidates already folded into cost.
    std::size_t folded = 0;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        fold_costs(data, l2_norms, d, n, cands, cand_norms, folded, cand_rows.size(), metric, cost, products);
        folded = cand_rows.size();
        double s = 0.0;
        // The running prefix sums of cost, kept in double, drive the weighted draws.
        for (std::size_t i = 0; i < n; ++i) {
            s += static_cast<double>(cost[i]);
            running[i] = s;
        }
        const double total = running[n - 1];
        for (std::size_t draw = 0; draw < 2 * k; ++draw) {
            const double t = uniform_unit(g) * total;
            // lower_bound picks the first row whose running sum reaches t. For example, costs {0,
            // 2, 0, 3} give running {0, 2, 2, 5}: t = 1.5 picks row 1 and t = 3 picks row 3. Rows
            // with zero cost are reached only on an exact tie. The same row may be drawn more than
            // once.
            auto it = std::lower_bound(running.begin(), running.end(), t);
            std::size_t i = static_cast<std::size_t>(it - running.begin());
            // The clamp keeps the index in range when no running sum reaches t.
            if (i >= n) i = n - 1;
            append(i);
        }
    }

    const std::size_t v = cand_rows.size();
    std::vector<T> out;
    out.reserve(k * d);
    std::vector<std::size_t> chosen_rows;
    if (v <= k) {
        out = cands;
        chosen_rows = cand_rows;
    } else {
        // A generator seeded with seed + 1 keeps the reduction's draws apart from the oversampling
        // stream.
        core::ChaCha12 g2(seed + 1);
        std::size_t last = static_cast<std::size_t>(core::uniform_index(g2, v));
        auto take = [&](std::size_t j) {
            out.insert(out.end(), cands.begin() + j * d, cands.begin() + (j + 1) * d);
            chosen_rows.push_back(cand_rows[j]);
            last = j;
        };
        take(last);
        // value[j] is candidate j's cost to its nearest chosen centre. Each step folds in only the
        // newest centre.
        std::vector<T> value(v, std::numeric_limits<T>::infinity());
        for (std::size_t step = 1; step < k; ++step) {
            const T* c = cands.data() + last * d;
            const T cn = cand_norms[last];
            std::size_t appended_from = last;
            for (std::size_t j = 0; j < v; ++j) {
                const T cost_j = pair_cost(cands.data() + j * d, cand_norms[j], c, cn, d, metric);
                if (cost_j < value[j]) value[j] = cost_j;
            }
            double total = 0.0;
            for (std::size_t j = 0; j < v; ++j) total += static_cast<double>(value[j]);
            const double t = uniform_unit(g2) * total;
            double run = 0.0;
            bool found = false;
            // A linear weighted draw: the first candidate whose running cost reaches t is taken.
            for (std::size_t j = 0; j < v; ++j) {
                run += static_cast<double>(value[j]);
                if (run >= t) {
                    take(j);
                    found = true;
                    break;
                }
            }
            // If no candidate was taken (a NaN total makes every comparison false), last stays on
            // the previous centre. That step then adds no centre.
            if (!found) last = appended_from;
        }
    }
    // Fewer centres than asked for (only when costs were undefined): fill with
    // rows not chosen yet, in a seeded order.
    if (chosen_rows.size() < k) {
        // Rows already chosen are marked so the fill adds only new rows.
        std::vector<char> used(n, 0);
        for (std::size_t r : chosen_rows) used[r] = 1;
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        // A generator seeded with seed + 2 gives the fill order its own stream.
        core::ChaCha12 g3(seed + 2);
        core::shuffle(g3, order);
        for (std::size_t i = 0; i < n && chosen_rows.size() < k; ++i) {
            if (used[order[i]]) continue;
            out.insert(out.end(), data + order[i] * d, data + (order[i] + 1) * d);
            chosen_rows.push_back(order[i]);
        }
    }
    QV_CHECK(out.size() == k * d, "k-means|| produced the wrong number of centres");
    return out;
}

template <class T>
std::vector<T> random_centroid_init(const T* data, std::size_t d, std::size_t n, std::size_t k, std::uint64_t seed) {
    QV_CHECK(k <= n, "more centroids than rows");
    core::ChaCha12 g(seed);
    std::vector<std::size_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = i;
    core::shuffle(g, ids);
    std::vector<T> out;
    out.reserve(k * d);
    for (std::size_t j = 0; j < k; ++j) out.insert(out.end(), data + ids[j] * d, data + (ids[j] + 1) * d);
    return out;
}

// The templates are defined only in this file, so float and double are the element types available
// to callers.
#define QV_INSTANTIATE(T)                                                                                     \
    template std::vector<T> kmeans_parallel_init<T>(const T*, const T*, std::size_t, std::size_t, std::size_t, \
                                                    DistanceMetric, std::uint64_t);                           \
    template std::vector<T> random_centroid_init<T>(const T*, std::size_t, std::size_t, std::size_t, std::uint64_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::cluster
