/*
 * Computes the input-side local radii for densMAP and den-SNE, and the parallel log-ratio used on
 * the embedding side. Both original_local_radii overloads wrap their graph in an entry visitor and
 * pass it to radii_of_entries. That function looks up each entry's squared neighbour distance in
 * parallel, accumulates weighted sums per vertex serially, takes logs and z-scores the results
 * with standardise_in_place. The distances come from the neighbour lists, so the graph and those
 * lists must index the same points.
 */
#include "graph/local_radii.h"

#include <algorithm>
#include <cmath>

#include "core/parallel.h"

namespace quorvex::graph {

template <class T>
T knn_edge_distance_sq(std::size_t i, std::size_t j, const std::vector<std::vector<std::size_t>>& neighbours,
                       const std::vector<std::vector<T>>& distances) {
    // Only the first match in row i is used. If that match has no stored distance, the search
    // moves on to row j instead of scanning the rest of row i.
    if (i < neighbours.size()) {
        const auto& row = neighbours[i];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] != j) continue;
            if (i < distances.size() && k < distances[i].size()) {
                const T d = distances[i][k];
                return d * d;
            }
            break;
        }
    }
    if (j < neighbours.size()) {
        const auto& row = neighbours[j];
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (row[k] != i) continue;
            // In row j, a match without a stored distance gives 0. Example: if row 2 does not list
            // 5 but row 5 lists 2 at distance 0.3, the result is 0.09.
            const T d = (j < distances.size() && k < distances[j].size()) ? distances[j][k] : T(0);
            return d * d;
        }
    }
    return T(0);
}

core::Result<core::Unit, core::EmbeddingError> standardise_in_place(std::vector<double>& values) {
    using core::EmbeddingError;
    const std::size_t m = values.size();
    // A single value has no sample variance, because the divisor m - 1 would be 0.
    if (m <= 1) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::DensityNoSpread));
    double sum = -0.0;
    for (const double v : values) sum += v;
    const double mean = sum / static_cast<double>(m);
    double ss = 0.0;
    for (const double v : values) ss += (v - mean) * (v - mean);
    const double var = ss / static_cast<double>(m - 1);
    // The negated test catches a NaN variance, which NaN or infinite inputs produce.
    if (!(var >= 0.0)) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::DensityNoSpread));
    const double sd = std::sqrt(var);
    // Equal values leave only rounding noise in the deviation (the mean of m
    // equal values need not be that value), so the test is relative to the
    // magnitude of the values; z-scoring noise would make up a density signal.
    const double noise = 1e-6 * std::max(1.0, std::fabs(mean));
    // Example: a mean of 1000 gives a noise level of 1e-3, so a deviation of 5e-4 is rejected; a
    // mean of 0.5 uses the floor of 1e-6.
    if (sd <= std::numeric_limits<double>::epsilon() || sd <= noise)
        return core::make_err(EmbeddingError::of(EmbeddingError::Kind::DensityNoSpread));
    for (double& v : values) v = (v - mean) / sd;
    return core::Unit{};
}

namespace {

// The radii of a graph of n vertices with m entries. `entries(parallel, f)`
// calls f(e, i, j, w) for every entry e = (i, j) of weight w, each row's
// entries in stored order when not `parallel`, and in any order (on the
// workers) when `parallel`.
template <class T, class Entries>
core::Result<LocalRadii<T>, core::EmbeddingError> radii_of_entries(
    const DensityParams<T>& params, std::size_t n, std::size_t m, const std::vector<std::vector<std::size_t>>& neighbours,
    const std::vector<std::vector<T>>& distances, Entries&& entries) {
    using core::EmbeddingError;
    std::vector<T> d2(m);
    // Each entry writes only d2[e], so the lookups can run in parallel.
    entries(true, [&](std::size_t e, std::size_t i, std::size_t j, T) {
        d2[e] = knn_edge_distance_sq<T>(i, j, neighbours, distances);
    });
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));

    std::vector<double> num(n, 0.0), den(n, 0.0);
    // This pass runs serially because entries of one row add into the same num[i] and den[i]. The
    // fixed stored order also keeps the floating-point sums repeatable.
    entries(false, [&](std::size_t e, std::size_t i, std::size_t, T weight) {
        QV_CHECK(i < n, "local radii: a graph entry lies outside the graph");
        const double w = static_cast<double>(weight);
        num[i] += static_cast<double>(d2[e]) * w;
        den[i] += w;
    });
    const double eps = std::numeric_limits<double>::epsilon();
    for (std::size_t i = 0; i < n; ++i) {
        const double d = den[i] > eps ? den[i] : eps;  // NaN counts as eps
        // num[i] becomes the log of the weighted mean squared distance. Example: squared distances
        // 1 and 4 with weight 1 each give ln(2.5) ≈ 0.916, and a vertex with no entries gives
        // ln(1e-8) ≈ -18.4.
        num[i] = std::log(num[i] / d + 1e-8);
    }
    auto st = standardise_in_place(num);
    // A z-scoring failure is returned as it is, and no radii are produced.
    if (!st) return core::make_err(std::move(st).error());

    LocalRadii<T> out;
    out.radii.resize(n);
    out.weight_sums.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.radii[i] = static_cast<T>(num[i]);
        out.weight_sums[i] = static_cast<T>(den[i]);
    }
    double total = 0.0;
    for (const T w : out.weight_sums) total += static_cast<double>(w);
    out.total_weight = static_cast<T>(total);
    out.lambda = params.lambda;
    out.frac = params.frac;
    out.var_shift = params.var_shift;
    return out;
}

}  // namespace

template <class T>
core::Result<LocalRadii<T>, core::EmbeddingError> original_local_radii(
    const DensityParams<T>& params, const CooMatrix<T>& graph, const std::vector<std::vector<std::size_t>>& neighbours,
    const std::vector<std::vector<T>>& distances) {
    // The shortest of the three lists bounds the entries, so trailing elements of longer lists are
    // ignored.
    const std::size_t m = std::min({graph.rows.size(), graph.cols.size(), graph.values.size()});
    return radii_of_entries<T>(params, graph.n, m, neighbours, distances, [&](bool parallel, auto&& f) {
        const auto entry = [&](std::size_t e) { f(e, graph.rows[e], graph.cols[e], graph.values[e]); };
        // The parallel visit splits the work by entry, which only the lookup pass uses; the serial
        // visit keeps stored order for the sums.
        if (parallel)
            core::parallel_for(0, m, entry, 1024);
        else
            for (std::size_t e = 0; e < m; ++e) entry(e);
    });
}

template <class T>
core::Result<LocalRadii<T>, core::EmbeddingError> original_local_radii(
    const DensityParams<T>& params, const CompactRows<T>& graph,
    const std::vector<std::vector<std::size_t>>& neighbours, const std::vector<std::vector<T>>& distances) {
    const std::size_t n = graph.n_rows();
    // m is the end of the last row, and the check below requires the column and value arrays to
    // hold exactly that many entries.
    const std::size_t m = n == 0 ? 0 : graph.offsets[n];
    QV_CHECK(graph.cols.size() == m && graph.values.size() == m, "local radii: the rows and their entries disagree");
    return radii_of_entries<T>(params, n, m, neighbours, distances, [&](bool parallel, auto&& f) {
        // Here the parallel visit hands whole rows to workers, and each worker walks its row's
        // entries in order.
        const auto row = [&](std::size_t i) {
            for (std::size_t e = graph.offsets[i]; e < graph.offsets[i + 1]; ++e) f(e, i, graph.cols[e], graph.values[e]);
        };
        if (parallel)
            core::parallel_for(0, n, row, 64);
        else
            for (std::size_t i = 0; i < n; ++i) row(i);
    });
}

template <class T>
void log_radii(std::vector<T>& out, const std::vector<T>& numerators, const std::vector<T>& denominators,
               LogRadiiFloor<T> floor, LogRadiiOffset<T> offset) {
    const std::size_t len = std::min({out.size(), numerators.size(), denominators.size()});
    const T eps = floor.value;
    const T c = offset.value;
    core::parallel_for(
        0, len,
        [&](std::size_t i) {
            // Example with the default constants: a numerator of 3 over a denominator of 0 gives
            // ln(3 / epsilon + 1e-8) instead of a division by zero.
            const T d = denominators[i] > eps ? denominators[i] : eps;  // NaN counts as the floor
            out[i] = std::log(numerators[i] / d + c);
        },
        4096);
}

#define QV_INSTANTIATE(T)                                                                                          \
    template T knn_edge_distance_sq<T>(std::size_t, std::size_t, const std::vector<std::vector<std::size_t>>&,     \
                                       const std::vector<std::vector<T>>&);                                        \
    template core::Result<LocalRadii<T>, core::EmbeddingError> original_local_radii<T>(                            \
        const DensityParams<T>&, const CooMatrix<T>&, const std::vector<std::vector<std::size_t>>&,                \
        const std::vector<std::vector<T>>&);                                                                       \
    template core::Result<LocalRadii<T>, core::EmbeddingError> original_local_radii<T>(                            \
        const DensityParams<T>&, const CompactRows<T>&, const std::vector<std::vector<std::size_t>>&,              \
        const std::vector<std::vector<T>>&);                                                                       \
    template void log_radii<T>(std::vector<T>&, const std::vector<T>&, const std::vector<T>&, LogRadiiFloor<T>,    \
                               LogRadiiOffset<T>);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::graph
