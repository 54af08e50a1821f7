#include "graph/gaussian_affinities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/row_merge.h"

namespace quorvex::graph {

template <class T>
std::size_t gaussian_affinity_row(std::size_t i, const std::vector<T>& distances,
                                  const std::vector<std::size_t>& indices, double target, double tolerance,
                                  std::size_t max_iter, AffinityScratch<T>& scratch, std::size_t* out_cols,
                                  T* out_values) {
    const T eps = std::numeric_limits<T>::epsilon();
    const T log2e = static_cast<T>(1.4426950408889634);
    scratch.sq_dist.clear();
    scratch.position.clear();
    for (std::size_t j = 0; j < distances.size(); ++j) {
        const T d = distances[j];
        if (d < eps) continue;
        scratch.sq_dist.push_back(d * d);
        scratch.position.push_back(j);
    }
    const std::size_t m = scratch.sq_dist.size();
    scratch.p.assign(m, T(0));
    T beta = T(1);
    T lo = -std::numeric_limits<T>::infinity();
    T hi = std::numeric_limits<T>::infinity();
    T s_floor = eps;
    for (std::size_t r = 1; r <= max_iter; ++r) {
        T s = T(0), sd = T(0);
        for (std::size_t c = 0; c < m; ++c) {
            const T p = std::exp(-beta * scratch.sq_dist[c]);
            scratch.p[c] = p;
            s += p;
            sd += scratch.sq_dist[c] * p;
        }
        s_floor = std::fabs(s) < eps ? eps : s;
        const T h = (beta * sd / s_floor + std::log(s_floor)) * log2e;
        const double diff = static_cast<double>(h) - target;
        if (tolerance > std::fabs(diff)) break;
        if (diff > 0.0) {
            lo = beta;
            beta = std::isinf(hi) ? beta * T(2) : (beta + hi) / T(2);
        } else {
            hi = beta;
            beta = std::isinf(lo) ? beta / T(2) : (beta + lo) / T(2);
        }
    }
    const T inv = T(1) / s_floor;
    std::size_t count = 0;
    for (std::size_t c = 0; c < m; ++c) {
        const std::size_t col = indices[scratch.position[c]];
        if (col == i) continue;
        const T p = scratch.p[c] * inv;
        if (p > eps) {
            out_cols[count] = col;
            out_values[count] = p;
            ++count;
        }
    }
    return count;
}

template <class T>
core::Result<CooMatrix<T>, core::EmbeddingError> gaussian_affinities(
    const std::vector<std::vector<std::size_t>>& indices, const std::vector<std::vector<T>>& distances, T perplexity,
    T tolerance, std::size_t max_iter) {
    const std::size_t n = indices.size();
    QV_CHECK(distances.size() >= n, "fewer distance rows than neighbour rows");
    std::size_t min_k = n == 0 ? 0 : indices[0].size();
    for (const auto& row : indices) min_k = std::min(min_k, row.size());
    if (static_cast<double>(perplexity) >= static_cast<double>(min_k))
        return core::make_err(core::EmbeddingError::perplexity_too_large(static_cast<double>(perplexity), min_k));
    const double target = std::log2(static_cast<double>(perplexity));

    std::size_t longest = 0;
    std::vector<std::size_t> offsets(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        QV_CHECK(distances[i].size() <= indices[i].size(), "a distance row is longer than its neighbour row");
        longest = std::max(longest, distances[i].size());
        offsets[i + 1] = offsets[i] + distances[i].size();
    }
    std::vector<std::size_t> cols(offsets[n], 0);
    std::vector<T> vals(offsets[n], T(0));
    std::vector<std::size_t> counts(n, 0);
    constexpr std::size_t chunk = 256;
    core::parallel_chunks(n, chunk, [&](std::size_t, std::size_t lo, std::size_t hi) {
        AffinityScratch<T> scratch;
        scratch.sq_dist.reserve(longest);
        scratch.position.reserve(longest);
        scratch.p.reserve(longest);
        for (std::size_t i = lo; i < hi; ++i)
            counts[i] = gaussian_affinity_row(i, distances[i], indices[i], target, static_cast<double>(tolerance),
                                              max_iter, scratch, cols.data() + offsets[i], vals.data() + offsets[i]);
    });

    std::vector<std::size_t> final_offsets(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) final_offsets[i + 1] = final_offsets[i] + counts[i];
    CooMatrix<T> out;
    out.n = n;
    out.rows.assign(final_offsets[n], 0);
    out.cols.assign(final_offsets[n], 0);
    out.values.assign(final_offsets[n], T(0));
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            for (std::size_t e = 0; e < counts[i]; ++e) {
                out.rows[final_offsets[i] + e] = i;
                out.cols[final_offsets[i] + e] = cols[offsets[i] + e];
                out.values[final_offsets[i] + e] = vals[offsets[i] + e];
            }
        },
        256);
    return out;
}

template <class T>
CooMatrix<T> symmetrise_affinities(CooMatrix<T>&& p) {
    const T scale = T(1) / (static_cast<T>(p.n) * T(2));
    return symmetrise_with_transpose(std::move(p), ScaledSumRule<T>{scale, T(0)});
}

#define QV_INSTANTIATE(T)                                                                                         \
    template std::size_t gaussian_affinity_row<T>(std::size_t, const std::vector<T>&,                             \
                                                  const std::vector<std::size_t>&, double, double, std::size_t,  \
                                                  AffinityScratch<T>&, std::size_t*, T*);                        \
    template core::Result<CooMatrix<T>, core::EmbeddingError> gaussian_affinities<T>(                             \
        const std::vector<std::vector<std::size_t>>&, const std::vector<std::vector<T>>&, T, T, std::size_t);     \
    template CooMatrix<T> symmetrise_affinities<T>(CooMatrix<T>&&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::graph
