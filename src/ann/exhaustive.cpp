// Matrix products run single-threaded inside Eigen: the query chunks already
// occupy the worker pool.
#ifndef EIGEN_DONT_PARALLELIZE
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#endif
#include "ann/exhaustive.h"

#include "core/eigen.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "ann/knn_heap.h"
#include "ann/progress.h"
#include "ann/stored_distance.h"
#include "core/log.h"
#include "core/parallel.h"
#include "distance/kernels.h"

namespace quorvex::ann {

using core::DistanceMetric;

namespace {

// Each chunk of queries is multiplied against at most 1024 stored rows at a time. With
// exhaustive_chunk_rows capping a chunk at 256 queries, a product block holds at most 256 x 1024
// values.
constexpr std::size_t kBlockRows = 1024;

template <class T>
using RowMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Cosine distance is 1 - dot / p, where p is the product of the two L2 norms. If p is zero or NaN,
// the test p > 0 fails and the distance is 1.
template <class T>
T cosine_from(T dot, T p) {
    return p > T(0) ? T(1) - dot / p : T(1);
}

// The caller sizes both vectors to n. Query q writes only slot q, so the parallel writers never
// share a slot.
template <class T>
struct Rows {
    std::vector<std::vector<std::size_t>> indices;
    std::vector<std::vector<T>> dists;
};

// Computes each query's distance to every stored row with the scalar kernels, keeping the best
// min(n, k) in a heap. It serves Manhattan and small n, as chosen by exhaustive_uses_product_path.
template <class T>
void query_direct(const ExhaustiveIndex<T>& index, std::size_t k, bool verbose, std::atomic<std::uint64_t>& counter,
                  Rows<T>& out) {
    const std::size_t n = index.n, dim = index.dim;
    core::parallel_for(0, n, [&](std::size_t q) {
        if (verbose) report_progress(counter, 1, n);
        KnnHeap<T> heap(std::min(n, k));
        const T* qr = index.row(q);
        switch (index.metric) {
            case DistanceMetric::SquaredEuclidean:
                for (std::size_t i = 0; i < n; ++i) {
                    const T d = distance::squared_euclidean(index.row(i), qr, dim);
                    // The negated comparison also offers a distance equal to the current worst to
                    // the heap.
                    if (!(d > heap.worst())) heap.push(d, i);
                }
                break;
            case DistanceMetric::Manhattan:
                for (std::size_t i = 0; i < n; ++i) {
                    const T d = distance::manhattan(index.row(i), qr, dim);
                    if (!(d > heap.worst())) heap.push(d, i);
                }
                break;
            case DistanceMetric::Cosine: {
                // The query norm is taken once per query. Stored norms come from index.norms,
                // filled at build time.
                const T m = distance::l2_norm(qr, dim);
                for (std::size_t i = 0; i < n; ++i) {
                    const T d = cosine_from(distance::dot(index.row(i), qr, dim), index.norms[i] * m);
                    if (!(d > heap.worst())) heap.push(d, i);
                }
                break;
            }
        }
        // into_sorted yields the indices in first and the distances in second.
        auto sorted = heap.into_sorted();
        out.indices[q] = std::move(sorted.first);
        out.dists[q] = std::move(sorted.second);
    });
}

// Screens candidates with blocked matrix products. It uses |a|² + |b|² - 2a·b for squared
// Euclidean and cosine_from for Cosine. Each query keeps cap candidates, about 1.5 x keep. These
// are re-ranked with exact kernel distances on the original rows, and the best keep are stored.
template <class T>
void query_product(const ExhaustiveIndex<T>& index, std::size_t k, bool verbose, std::atomic<std::uint64_t>& counter,
                   Rows<T>& out) {
    const std::size_t n = index.n, dim = index.dim;
    const bool cosine = index.metric == DistanceMetric::Cosine;
    const std::size_t keep = std::min(n, k);
    const std::size_t cap = exhaustive_candidate_cap(keep, n);
    const std::size_t chunk = exhaustive_chunk_rows(n, core::num_threads());

    // The rows the products are formed from: for squared Euclidean the
    // column-centred rows (distances do not change, but the norms and
    // products stay small, so large offsets do not cancel in f32).
    std::vector<T> centred;
    const T* base = index.vectors.data();
    if (!cosine) {
        // means over the finite values only, so one NaN or infinite entry
        // spoils its own row and no other
        std::vector<double> mean(dim, 0.0);
        std::vector<std::size_t> count(dim, 0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < dim; ++j) {
                const double x = static_cast<double>(base[i * dim + j]);
                if (std::isfinite(x)) {
                    mean[j] += x;
                    ++count[j];
                }
            }
        for (std::size_t j = 0; j < dim; ++j) mean[j] = count[j] > 0 ? mean[j] / static_cast<double>(count[j]) : 0.0;
        centred.resize(n * dim);
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                for (std::size_t j = 0; j < dim; ++j)
                    centred[i * dim + j] = static_cast<T>(static_cast<double>(base[i * dim + j]) - mean[j]);
            },
            256);
        base = centred.data();
    }
    std::vector<T> norms;
    if (cosine) {
        // Cosine uses the stored L2 norms. Otherwise norms holds squared norms of the centred
        // rows, which is what the expansion below needs.
        norms = index.norms;
    } else {
        core::parallel_map(n, norms, [&](std::size_t i) { return distance::dot(base + i * dim, base + i * dim, dim); },
                           256);
    }

    using Map = Eigen::Map<const RowMat<T>>;
    // Example: n = 1000 with chunk = 256 gives 4 chunks, the last holding 232 rows.
    const std::size_t n_chunks = (n + chunk - 1) / chunk;
    core::parallel_for(0, n_chunks, [&](std::size_t c) {
        const std::size_t s = c * chunk, e = std::min(n, s + chunk);
        std::vector<KnnHeap<T>> heaps;
        heaps.reserve(e - s);
        for (std::size_t r = s; r < e; ++r) heaps.emplace_back(cap);
        RowMat<T> prod;
        const Map a(base + s * dim, static_cast<Eigen::Index>(e - s), static_cast<Eigen::Index>(dim));
        for (std::size_t b = 0; b < n; b += kBlockRows) {
            const std::size_t f = std::min(n, b + kBlockRows);
            const Map blk(base + b * dim, static_cast<Eigen::Index>(f - b), static_cast<Eigen::Index>(dim));
            prod.resize(static_cast<Eigen::Index>(e - s), static_cast<Eigen::Index>(f - b));
            // With no columns the product has a zero inner dimension, so it is set to 0
            // explicitly.
            if (dim == 0)
                prod.setZero();
            else
                prod.noalias() = a * blk.transpose();
            for (std::size_t r = 0; r < e - s; ++r) {
                KnnHeap<T>& heap = heaps[r];
                const T qn = norms[s + r];
                const T* pr = prod.data() + r * (f - b);
                for (std::size_t j = 0; j < f - b; ++j) {
                    T d;
                    if (cosine) {
                        d = cosine_from(pr[j], norms[b + j] * qn);
                    } else {
                        d = (norms[b + j] + qn) - T(2) * pr[j];
                        // Rounding in the expansion can make a near-zero distance slightly
                        // negative, so it is clamped at 0.
                        if (d < T(0)) d = T(0);
                    }
                    // A NaN distance becomes infinity, so the row ranks after every finite
                    // candidate.
                    if (std::isnan(d)) d = std::numeric_limits<T>::infinity();
                    if (!(d > heap.worst())) heap.push(d, b + j);
                }
            }
        }
        // Progress advances by the chunk's row count once its screening is done.
        if (verbose) report_progress(counter, e - s, n);

        // Re-rank the candidates with exact kernel distances.
        std::vector<std::pair<T, std::size_t>> cand;
        for (std::size_t r = 0; r < e - s; ++r) {
            const std::size_t q = s + r;
            const T* qr = index.row(q);
            // Only the candidate indices are kept. Their approximate distances are recomputed
            // below.
            const std::vector<std::size_t> idx = heaps[r].into_sorted().first;
            cand.clear();
            const T qnorm = cosine ? index.norms[q] : T(0);
            for (std::size_t a_i : idx) {
                // Exact distances use the stored, uncentred rows, so centring affects only which
                // candidates survive screening.
                const T d = cosine ? cosine_from(distance::dot(index.row(a_i), qr, dim), qnorm * index.norms[a_i])
                                   : distance::squared_euclidean(index.row(a_i), qr, dim);
                cand.emplace_back(d, a_i);
            }
            // Sorting uses candidate_before, which orders by distance and then by row index.
            std::sort(cand.begin(), cand.end(), [](const auto& x, const auto& y) {
                return candidate_before(x.first, x.second, y.first, y.second);
            });
            const std::size_t take = std::min(keep, cand.size());
            out.indices[q].resize(take);
            out.dists[q].resize(take);
            for (std::size_t t = 0; t < take; ++t) {
                out.indices[q][t] = cand[t].second;
                out.dists[q][t] = cand[t].first;
            }
        }
    });
}

}  // namespace

// Example: n = 10000 and 8 threads give 32 parts and 313 rows, clamped to 256. n = 100 gives 4
// rows, raised to 32. Zero threads are treated as one part.
std::size_t exhaustive_chunk_rows(std::size_t n, std::size_t threads) {
    const std::size_t parts = std::max<std::size_t>(4 * threads, 1);
    const std::size_t c = (n + parts - 1) / parts;
    return std::min<std::size_t>(std::max<std::size_t>(c, 32), 256);
}

// Yields ceil(1.5 x keep), capped at n. Example: keep = 10 gives 30 - 15 = 15, and keep = 5 gives
// 15 - 7 = 8. The division test keeps 3 x keep from overflowing.
std::size_t exhaustive_candidate_cap(std::size_t keep, std::size_t n) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    const std::size_t three = keep > max / 3 ? max : 3 * keep;
    return std::min(n, three - three / 2);
}

// Manhattan never uses products. Otherwise products are used from 16 rows per thread upward: with
// 8 threads, from n = 128.
bool exhaustive_uses_product_path(std::size_t n, DistanceMetric metric, std::size_t threads) {
    if (metric == DistanceMetric::Manhattan) return false;
    return n >= 16 * std::max<std::size_t>(threads, 1);
}

template <class T>
ExhaustiveIndex<T> build_exhaustive_index(const core::DenseMatrix<T>& data, const std::string& metric_text) {
    ExhaustiveIndex<T> index;
    const auto parsed = core::parse_distance_metric(metric_text);
    if (!parsed)
        core::log_line("[WARNING] Weird string used for distance metric. Using default squared Euclidean distance");
    index.metric = parsed.value_or(DistanceMetric::SquaredEuclidean);
    index.n = data.nrow();
    index.dim = data.ncol();
    index.vectors = data.to_row_major();
    if (index.metric == DistanceMetric::Cosine)
        core::parallel_map(
            index.n, index.norms, [&](std::size_t i) { return distance::l2_norm(index.row(i), index.dim); }, 256);
    return index;
}

template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_exhaustive_index(const ExhaustiveIndex<T>& index,
                                                                        std::size_t k, bool return_dist,
                                                                        bool verbose) {
    core::KnnResult<T> result;
    const std::size_t n = index.n;
    // An empty index answers with empty indices and, if distances were asked for, an empty
    // distance list.
    if (n == 0) {
        if (return_dist) result.dist.emplace();
        return result;
    }
    if (index.vectors.size() != n * index.dim) {
        // The dimension reported in the error is the row length the stored buffer implies for n
        // rows.
        const std::size_t m = index.vectors.size() / n;
        return core::make_err(core::AnnError::dimension_mismatch(index.dim, m));
    }
    QV_CHECK(index.metric != DistanceMetric::Cosine || index.norms.size() == n, "exhaustive index without norms");

    Rows<T> rows;
    rows.indices.resize(n);
    rows.dists.resize(n);
    std::atomic<std::uint64_t> counter{0};
    // Both paths fill rows with ascending neighbours, at most min(n, k) per query.
    if (exhaustive_uses_product_path(n, index.metric, core::num_threads()))
        query_product(index, k, verbose, counter, rows);
    else
        query_direct(index, k, verbose, counter, rows);

    result.indices = std::move(rows.indices);
    if (return_dist) {
        // Cosine distances can fall slightly below 0 through rounding, so every returned distance
        // is clamped at 0.
        for (auto& row : rows.dists)
            for (auto& d : row)
                if (d < T(0)) d = T(0);
        result.dist = std::move(rows.dists);
    }
    return result;
}

template <class T>
T stored_pair_distance(const ExhaustiveIndex<T>& index, std::size_t a, std::size_t b) {
    // Delegates to the shared stored-distance routine with the index's buffer, dimension, metric
    // and norms.
    return stored_pair_distance(index.vectors, index.dim, index.metric, index.norms, a, b);
}

// Explicit instantiations emit the index templates for float and double.
#define QV_INSTANTIATE(T)                                                                                    \
    template ExhaustiveIndex<T> build_exhaustive_index<T>(const core::DenseMatrix<T>&, const std::string&);  \
    template core::Result<core::KnnResult<T>, core::AnnError> query_exhaustive_index<T>(                     \
        const ExhaustiveIndex<T>&, std::size_t, bool, bool);                                                 \
    template T stored_pair_distance<T>(const ExhaustiveIndex<T>&, std::size_t, std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::ann
