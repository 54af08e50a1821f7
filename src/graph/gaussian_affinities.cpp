/*
 * Turns neighbour distances into t-SNE conditional affinities and then into their joint form.
 * gaussian_affinities first checks the perplexity against the shortest neighbour row and reserves
 * one slot per stored distance. Workers then fill disjoint chunks of rows with
 * gaussian_affinity_row, each reusing one AffinityScratch. Each filled row is sorted by column,
 * and the rows are then closed up towards the front. symmetrise_affinities takes that
 * row-compressed result, trims spare capacity and passes it to merge_with_transpose with a 1/(2n)
 * scale.
 */
#include "graph/gaussian_affinities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::graph {

template <class T>
std::size_t gaussian_affinity_row(std::size_t i, std::size_t n, const std::vector<T>& distances,
                                  const std::vector<std::size_t>& indices, double target, double tolerance,
                                  std::size_t max_iter, AffinityScratch<T>& scratch, ColValue<T>* out) {
    const T eps = std::numeric_limits<T>::epsilon();
    const T log2e = static_cast<T>(1.4426950408889634);
    scratch.sq_dist.clear();
    scratch.position.clear();
    // Only distances of at least eps enter the kernel, and eps is the epsilon of T. position
    // records which neighbour each kept value came from, because the kept list is shorter than the
    // row once anything is dropped.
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
    // This bisects on the precision beta. The bracket starts unbounded, so beta doubles or halves
    // until the target has been crossed, and then moves to midpoints. Example: beta 1 gives too
    // high an entropy, so lo = 1 and beta = 2; if 2 gives too low an entropy, hi = 2 and beta =
    // 1.5. With max_iter 0 the loop never runs, every p stays 0 and the row writes nothing.
    for (std::size_t r = 1; r <= max_iter; ++r) {
        T s = T(0), sd = T(0);
        for (std::size_t c = 0; c < m; ++c) {
            const T p = std::exp(-beta * scratch.sq_dist[c]);
            scratch.p[c] = p;
            s += p;
            sd += scratch.sq_dist[c] * p;
        }
        // When every kernel value underflows at a large beta, the sum is floored at eps so that
        // the log and the later division stay finite.
        s_floor = std::fabs(s) < eps ? eps : s;
        // This is the entropy in bits of the normalised row, ln s + beta * sum(d2 p) / s,
        // converted from nats by log2(e).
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
    // p and s_floor come from the same pass, even when the loop stops by running out of iterations
    // after beta has already moved. The written values are therefore the normalised kernel of the
    // last evaluated beta.
    const T inv = T(1) / s_floor;
    std::size_t count = 0;
    for (std::size_t c = 0; c < m; ++c) {
        const std::size_t col = indices[scratch.position[c]];
        // The point itself is skipped here rather than in the first loop, so a self entry at
        // distance eps or more still counts in the normaliser.
        if (col == i) continue;
        const T p = scratch.p[c] * inv;
        if (p > eps) {
            QV_CHECK(col < n, "graph index out of range");
            out[count++] = ColValue<T>{static_cast<std::uint32_t>(col), p};
        }
    }
    return count;
}

template <class T>
core::Result<CsrPairs<T>, core::EmbeddingError> gaussian_affinities(
    const std::vector<std::vector<std::size_t>>& indices, const std::vector<std::vector<T>>& distances, T perplexity,
    T tolerance, std::size_t max_iter) {
    const std::size_t n = indices.size();
    QV_CHECK(distances.size() >= n, "fewer distance rows than neighbour rows");
    // With no rows min_k is 0, so any perplexity of 0 or more is rejected.
    std::size_t min_k = n == 0 ? 0 : indices[0].size();
    for (const auto& row : indices) min_k = std::min(min_k, row.size());
    if (static_cast<double>(perplexity) >= static_cast<double>(min_k))
        return core::make_err(core::EmbeddingError::perplexity_too_large(static_cast<double>(perplexity), min_k));
    // Example: a perplexity of 30 gives a target of about 4.91 bits.
    const double target = std::log2(static_cast<double>(perplexity));

    QV_CHECK(n <= kMaxPairsOrder, "graph too large for 32-bit column indices");

    std::size_t longest = 0;
    // A row never writes more pairs than it has distances, so slots[i] is a safe start for row i.
    // Example: rows with 3 and 5 distances give slots [0, 3, 8].
    std::vector<std::size_t> slots(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        QV_CHECK(distances[i].size() <= indices[i].size(), "a distance row is longer than its neighbour row");
        longest = std::max(longest, distances[i].size());
        slots[i + 1] = slots[i] + distances[i].size();
    }
    // every row is written into its slot and sorted there
    CsrPairs<T> out;
    out.pairs.resize(slots[n]);
    std::vector<std::size_t> counts(n, 0);
    constexpr std::size_t chunk = 256;
    // Rows own disjoint slot ranges and disjoint counts elements, so workers write without
    // locking.
    core::parallel_chunks(n, chunk, [&](std::size_t, std::size_t lo, std::size_t hi) {
        AffinityScratch<T> scratch;
        scratch.sq_dist.reserve(longest);
        scratch.position.reserve(longest);
        scratch.p.reserve(longest);
        for (std::size_t i = lo; i < hi; ++i) {
            ColValue<T>* row = out.pairs.data() + slots[i];
            const std::size_t count = gaussian_affinity_row(i, n, distances[i], indices[i], target,
                                                            static_cast<double>(tolerance), max_iter, scratch, row);
            std::stable_sort(row, row + count,
                             [](const ColValue<T>& x, const ColValue<T>& y) { return x.col < y.col; });
            counts[i] = count;
        }
    });

    // then the rows close up, each moving towards the front only
    out.offsets.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) out.offsets[i + 1] = out.offsets[i] + counts[i];
    // Each count is at most its slot size, so offsets[i] <= slots[i]. Every row therefore moves to
    // a lower or equal position, and copying in ascending row order never overwrites a row that
    // has not yet moved. Equal totals mean no row came up short.
    if (out.offsets[n] != slots[n]) {
        for (std::size_t i = 0; i < n; ++i)
            if (out.offsets[i] != slots[i])
                std::copy(out.pairs.begin() + static_cast<std::ptrdiff_t>(slots[i]),
                          out.pairs.begin() + static_cast<std::ptrdiff_t>(slots[i] + counts[i]),
                          out.pairs.begin() + static_cast<std::ptrdiff_t>(out.offsets[i]));
        out.pairs.resize(out.offsets[n]);
    }
    return out;
}

template <class T>
CompactRows<T> symmetrise_affinities(CsrPairs<T>&& p) {
    // rows that closed up a long way leave their slots behind: give them
    // back before the transpose joins the rows
    if (p.pairs.capacity() - p.pairs.size() > p.pairs.size() / 16) p.pairs.shrink_to_fit();
    const T scale = T(1) / (static_cast<T>(p.n_rows()) * T(2));
    return merge_with_transpose(std::move(p), ScaledSumRule<T>{scale, T(0)});
}

// These explicit instantiations make float and double the only element types for which these
// definitions are compiled.
#define QV_INSTANTIATE(T)                                                                                         \
    template std::size_t gaussian_affinity_row<T>(std::size_t, std::size_t, const std::vector<T>&,                \
                                                  const std::vector<std::size_t>&, double, double, std::size_t,  \
                                                  AffinityScratch<T>&, ColValue<T>*);                             \
    template core::Result<CsrPairs<T>, core::EmbeddingError> gaussian_affinities<T>(                              \
        const std::vector<std::vector<std::size_t>>&, const std::vector<std::vector<T>>&, T, T, std::size_t);     \
    template CompactRows<T> symmetrise_affinities<T>(CsrPairs<T>&&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::graph
