/*
 * Runs k-means with Hamerly's pruning: each row keeps its label, an upper bound on its distance to
 * its own centroid and a lower bound on its distance to any other centroid, all in plain Euclidean
 * distance. Each iteration moves the centroids, widens the bounds by the centroid shifts,
 * recomputes the upper bounds that fail the pruning test, and rescans only the rows that still
 * fail. The false variant scans rows directly; the true variant works from squared norms and dot
 * products, calling assign_points for the first labeling and for large rescans with one workspace
 * kept across those calls.
 */
#include "cluster/hamerly.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "cluster/assignment.h"
#include "cluster/centroid_update.h"
#include "cluster/gemm.h"
#include "cluster/vector_kernels.h"
#include "core/fault.h"
#include "core/log.h"
#include "cluster/parallel_work.h"

namespace quorvex::cluster {

namespace {

constexpr std::size_t kRowGrain = 256;
// Rescans of fewer rows than this score each row inline; larger rescans are gathered and handed to
// assign_points.
constexpr std::size_t kBlockThreshold = 128;

// Per-row state carried from one iteration to the next; all three vectors are indexed by row.
template <class T>
struct Bounds {
    std::vector<Label> label;
    std::vector<T> upper;
    std::vector<T> lower;
};

// Full scan by squared distances: the strictly smallest wins (ties keep the
// lower index); `second` is the smallest of the others.
template <class T>
void full_scan(const T* x, const T* centroids, std::size_t d, std::size_t k, Label& label, T& upper, T& lower) {
    // For squared distances 4, 1, 1 the loop ends with best 1 at index 1 and second 1, so a tie
    // gives equal upper and lower bounds; with k = 1 second stays infinite, and so does the lower
    // bound.
    T best = std::numeric_limits<T>::infinity();
    T second = std::numeric_limits<T>::infinity();
    Label idx = 0;
    bool have = false;
    for (std::size_t c = 0; c < k; ++c) {
        const T v = kern::squared_euclidean(x, centroids + c * d, d);
        if (!have || v < best) {
            if (have) second = std::min(second, best);
            best = v;
            idx = c;
            have = true;
        } else if (v < second) {
            second = v;
        }
    }
    label = idx;
    upper = std::sqrt(best);
    lower = std::sqrt(second);
}

template <class T>
std::string progress_line(std::uint64_t i, std::size_t reassessed, std::size_t n) {
    // Reports the share of rows not rescanned: 250 of 10000 reassessed prints 97.5% pruned.
    const double p = (1.0 - static_cast<double>(reassessed) / static_cast<double>(n)) * 100.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", p);
    return "    Iteration " + std::to_string(i) + " (" + std::to_string(reassessed) + " / " + std::to_string(n) +
           " points reassessed, " + buf + "% pruned)";
}

template <class T, bool Gemm>
void hamerly_loop(const std::vector<T>& data, const std::vector<T>* row_norms, std::size_t d, std::size_t n,
                  std::size_t k, std::vector<T>& centroids, std::vector<T>& centroid_norms, std::uint64_t max_iters,
                  bool rebalance, std::uint64_t seed, bool verbose) {
    QV_CHECK(data.size() >= n * d, "data buffer is shorter than its shape");
    QV_CHECK(centroids.size() == k * d && centroid_norms.size() >= k, "centroid buffers do not match k");
    // The true variant reads the row norms at every tightening and rescan; the formulas below need
    // them to be squared L2 norms, like the centroid norms it is given.
    if (Gemm) QV_CHECK(row_norms != nullptr && row_norms->size() >= n, "row norms are missing");
    const T* X = data.data();
    Bounds<T> b{std::vector<Label>(n, 0), std::vector<T>(n), std::vector<T>(n)};

    // Initial assignment.
    AssignWorkspace<T> workspace;
    if (Gemm) {
        assign_points(X, n, row_norms->data(), d, centroids.data(), centroid_norms.data(), k,
                      DistanceMetric::SquaredEuclidean, nullptr, b.label.data(), b.upper.data(), b.lower.data(),
                      &workspace);
    } else {
        for_blocks(n, kRowGrain, double(k) * double(d), [&](std::size_t lo, std::size_t hi) {
            for (std::size_t r = lo; r < hi; ++r)
                full_scan(X + r * d, centroids.data(), d, k, b.label[r], b.upper[r], b.lower[r]);
        });
    }

    std::vector<T> previous(k * d);
    std::vector<T> shift(k);
    std::vector<T> half_gap(k);
    std::vector<char> doubtful(n);
    std::vector<std::size_t> R;
    R.reserve(n);
    // Gather buffers of the block reassessment (room for every row).
    std::vector<T> block_rows, block_norms, block_upper, block_lower;
    std::vector<Label> block_labels;
    if (Gemm) {
        block_rows.resize(n * d);
        block_norms.resize(n);
        block_upper.resize(n);
        block_lower.resize(n);
        block_labels.resize(n);
    }
    const T threshold = static_cast<T>(1e-5);

    for (std::uint64_t i = 1; i <= max_iters; ++i) {
        std::copy(centroids.begin(), centroids.end(), previous.begin());
        // The seed changes with each iteration, so rebalancing probes different rows each time.
        update_centroids(X, d, n, b.label.data(), centroids, centroid_norms, k, false, rebalance, seed + (i - 1));
        for (std::size_t c = 0; c < k; ++c)
            shift[c] = std::sqrt(kern::squared_euclidean(previous.data() + c * d, centroids.data() + c * d, d));
        // Finds the largest shift M, its centroid a, and the largest shift among the others, M2;
        // shifts 0.3, 0.5, 0.5 give M = 0.5 at a = 1 and M2 = 0.5.
        T M = -std::numeric_limits<T>::infinity(), M2 = -std::numeric_limits<T>::infinity();
        std::size_t a = 0;
        bool have = false;
        for (std::size_t c = 0; c < k; ++c) {
            if (!have || shift[c] > M) {
                if (have) M2 = std::max(M2, M);
                M = shift[c];
                a = c;
                have = true;
            } else if (shift[c] > M2) {
                M2 = shift[c];
            }
        }
        // The loop stops here with the centroids just updated and the labels from the previous
        // assignment.
        if (M <= threshold) {
            if (verbose) core::log_line("    Converged at iteration " + std::to_string(i));
            return;
        }
        for_blocks(n, kRowGrain * 16, 1.0, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t r = lo; r < hi; ++r) {
                const Label l = b.label[r];
                // By the triangle inequality the distance to the own centroid grows by at most its
                // shift, and the distance to any other centroid shrinks by at most the largest
                // shift among the others, which is M2 when the row's own centroid moved most; the
                // lower bound is kept at zero or above.
                b.upper[r] += shift[l];
                b.lower[r] = std::fmax(b.lower[r] - (l == a ? M2 : M), T(0));
            }
        });
        if (Gemm) {
            // half_gap[c] is half the distance from c to its nearest other centroid; with k = 1 it
            // is infinite in both variants, so no row is ever rescanned.
            half_gap = half_nearest_centroid_distances(centroids, centroid_norms, d, k);
        } else {
            for_tasks(k, double(k) * double(k) * double(d), [&](std::size_t c) {
                T m = std::numeric_limits<T>::infinity();
                for (std::size_t j = 0; j < k; ++j) {
                    if (j == c) continue;
                    const T v = kern::squared_euclidean(centroids.data() + c * d, centroids.data() + j * d, d);
                    if (v < m) m = v;
                }
                half_gap[c] = T(0.5) * std::sqrt(m);
            });
        }
        for_blocks(n, kRowGrain * 4, double(d) / 4, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t r = lo; r < hi; ++r) {
                const Label l = b.label[r];
                // A row whose upper bound is within half its centroid's gap or within its lower
                // bound cannot be nearer another centroid. Only rows failing this get an exact
                // upper bound, and those still failing are marked for a rescan.
                const T bound = std::max(half_gap[l], b.lower[r]);
                doubtful[r] = 0;
                if (b.upper[r] <= bound) continue;
                const T* x = X + r * d;
                const T* c = centroids.data() + l * d;
                if (Gemm) {
                    // Expands the squared distance from the two squared norms and one dot product;
                    // rounding can make it slightly negative, hence the clamp.
                    const T v = (*row_norms)[r] - T(2) * kern::dot(x, c, d) + centroid_norms[l];
                    b.upper[r] = std::sqrt(std::max(v, T(0)));
                } else {
                    b.upper[r] = std::sqrt(kern::squared_euclidean(x, c, d));
                }
                if (bound < b.upper[r]) doubtful[r] = 1;
            }
        });
        R.clear();
        // Collected serially, so R lists rows in increasing order whatever the thread count.
        for (std::size_t r = 0; r < n; ++r)
            if (doubtful[r]) R.push_back(r);
        // Every bound test passed, so no label can change under the current centroids.
        if (R.empty()) {
            if (verbose) core::log_line("    Converged at iteration " + std::to_string(i) + " (bounds tight)");
            return;
        }
        if (!Gemm) {
            const std::size_t m = R.size();
            // Results go to m-entry temporaries indexed by position in R and are scattered back to
            // the rows afterwards.
            std::vector<Label> nl(m);
            std::vector<T> nu(m), nlo(m);
            for_blocks(m, 64, double(k) * double(d), [&](std::size_t lo, std::size_t hi) {
                for (std::size_t j = lo; j < hi; ++j) full_scan(X + R[j] * d, centroids.data(), d, k, nl[j], nu[j], nlo[j]);
            });
            for (std::size_t j = 0; j < m; ++j) {
                b.label[R[j]] = nl[j];
                b.upper[R[j]] = nu[j];
                b.lower[R[j]] = nlo[j];
            }
        } else if (R.size() < kBlockThreshold) {
            for (std::size_t r : R) {
                const T* x = X + r * d;
                T best = -std::numeric_limits<T>::infinity(), second = -std::numeric_limits<T>::infinity();
                Label idx = 0;
                bool hv = false;
                for (std::size_t c = 0; c < k; ++c) {
                    // Maximizing 2 x·c - |c|^2 is the same as minimizing |x|^2 - 2 x·c + |c|^2,
                    // the squared distance, without needing the row norm; strict comparisons keep
                    // the lower index on ties, as in full_scan.
                    const T s = T(2) * kern::dot(x, centroids.data() + c * d, d) - centroid_norms[c];
                    if (!hv || s > best) {
                        if (hv) second = std::max(second, best);
                        best = s;
                        idx = c;
                        hv = true;
                    } else if (s > second) {
                        second = s;
                    }
                }
                const T N = (*row_norms)[r];
                b.label[r] = idx;
                // Adding the row norm back yields squared distances, clamped at zero before the
                // root: N = 10, best = 9 and second = 6 give upper 1 and lower 2.
                b.upper[r] = std::sqrt(std::max(N - best, T(0)));
                b.lower[r] = std::sqrt(std::max(N - second, T(0)));
            }
        } else {
            const std::size_t m = R.size();
            for (std::size_t j = 0; j < m; ++j) {
                // Doubtful rows are packed contiguously into buffers sized for n rows, so any R
                // fits without reallocating.
                std::copy(X + R[j] * d, X + (R[j] + 1) * d, block_rows.begin() + j * d);
                block_norms[j] = (*row_norms)[R[j]];
            }
            // The current labels go along as previous labels, which assign_points may use to prune
            // by prefix bounds.
            const std::vector<Label> prev = gather_by_index(b.label, R);
            assign_points(block_rows.data(), m, block_norms.data(), d, centroids.data(), centroid_norms.data(), k,
                          DistanceMetric::SquaredEuclidean, prev.data(), block_labels.data(), block_upper.data(),
                          block_lower.data(), &workspace);
            for (std::size_t j = 0; j < m; ++j) {
                b.label[R[j]] = block_labels[j];
                b.upper[R[j]] = block_upper[j];
                b.lower[R[j]] = block_lower[j];
            }
        }
        if (verbose && i % 10 == 0) core::log_line(progress_line<T>(i, R.size(), n));
    }
}

}  // namespace

template <class T>
void hamerly_simd_loop(const std::vector<T>& data, std::size_t d, std::size_t n, std::size_t k,
                       std::vector<T>& centroids, std::vector<T>& centroid_norms, std::uint64_t max_iters,
                       bool rebalance, std::uint64_t seed, bool verbose) {
    hamerly_loop<T, false>(data, nullptr, d, n, k, centroids, centroid_norms, max_iters, rebalance, seed, verbose);
}

template <class T>
void hamerly_gemm_loop(const std::vector<T>& data, const std::vector<T>& row_norms, std::size_t d, std::size_t n,
                       std::size_t k, std::vector<T>& centroids, std::vector<T>& centroid_norms,
                       std::uint64_t max_iters, bool rebalance, std::uint64_t seed, bool verbose) {
    hamerly_loop<T, true>(data, &row_norms, d, n, k, centroids, centroid_norms, max_iters, rebalance, seed, verbose);
}

template <class T>
std::vector<T> half_nearest_centroid_distances(const std::vector<T>& centroids, const std::vector<T>& centroid_norms,
                                               std::size_t d, std::size_t k) {
    QV_CHECK(centroids.size() == d * k, "assertion failed: size == Some(len)");
    QV_CHECK(centroid_norms.size() >= k, "centroid norms are missing");
    if (k == 0) return {};
    // Pairwise distances come from the Gram matrix as |ci|^2 - 2 G[i][j] + |cj|^2, so
    // centroid_norms must hold squared norms; the clamp absorbs rounding, and for k = 1 every
    // entry is infinite.
    const std::vector<T> g = gram_matrix(centroids.data(), k, d);
    std::vector<T> out(k);
    for (std::size_t i = 0; i < k; ++i) {
        T m = std::numeric_limits<T>::infinity();
        for (std::size_t j = 0; j < k; ++j) {
            if (j == i) continue;
            const T v = std::sqrt(std::max(centroid_norms[i] - T(2) * g[i * k + j] + centroid_norms[j], T(0)));
            if (v < m) m = v;
        }
        out[i] = T(0.5) * m;
    }
    return out;
}

template <class V>
std::vector<V> gather_by_index(const std::vector<V>& values, const std::vector<std::size_t>& indices) {
    std::vector<V> out;
    out.reserve(indices.size());
    // The output follows the order of indices, repeats included; an index past the end fails the
    // check.
    for (std::size_t i : indices) {
        QV_CHECK(i < values.size(), "gather_by_index: index out of range");
        out.push_back(values[i]);
    }
    return out;
}

// Label gets its own instantiation because the macro below covers only float and double.
template std::vector<Label> gather_by_index<Label>(const std::vector<Label>&, const std::vector<std::size_t>&);

#define QV_INSTANTIATE(T)                                                                                             \
    template void hamerly_simd_loop<T>(const std::vector<T>&, std::size_t, std::size_t, std::size_t, std::vector<T>&, \
                                       std::vector<T>&, std::uint64_t, bool, std::uint64_t, bool);                    \
    template void hamerly_gemm_loop<T>(const std::vector<T>&, const std::vector<T>&, std::size_t, std::size_t,        \
                                       std::size_t, std::vector<T>&, std::vector<T>&, std::uint64_t, bool,            \
                                       std::uint64_t, bool);                                                          \
    template std::vector<T> half_nearest_centroid_distances<T>(const std::vector<T>&, const std::vector<T>&,          \
                                                               std::size_t, std::size_t);                             \
    template std::vector<T> gather_by_index<T>(const std::vector<T>&, const std::vector<std::size_t>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::cluster
