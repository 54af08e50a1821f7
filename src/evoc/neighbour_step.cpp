/*
 * Runs EVoC's neighbour search through the ann dispatcher and shapes its result. The method name
 * is parsed with a KmKnn fallback, and k + 1 neighbours are queried. Indices and distances are
 * moved into NeighbourLists, each row loses the point's own entry, and Euclidean distances are
 * square-rooted last. An index failure comes back as an EvocError; missing distances or mismatched
 * rows are internal faults.
 */
#include "evoc/neighbour_step.h"

#include <cmath>

#include "core/fault.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/text.h"

namespace quorvex::evoc {

std::string EvocError::display() const { return core::ann_error_carried_display(ann); }

bool is_euclidean_metric(const std::string& metric) {
    // Lower-casing lets "L2" and "Euclidean" match as well.
    const std::string s = core::ascii_lower(metric);
    return s == "euclidean" || s == "l2";
}

template <class T>
void evoc_fix_knn_distances(std::vector<std::vector<T>>& rows, const std::string& metric) {
    if (!is_euclidean_metric(metric)) return;
    core::parallel_for(
        0, rows.size(),
        [&](std::size_t i) {
            // Rows are independent, so they run in parallel. A non-positive or NaN value becomes
            // 0, since the test d > 0 fails for both.
            for (T& d : rows[i]) d = d > T(0) ? std::sqrt(d) : T(0);
        },
        64);
}

template <class T>
core::Result<NeighbourLists<T>, EvocError> evoc_nearest_neighbours(const core::DenseMatrix<T>& data, std::size_t k,
                                                                   const std::string& knn_method,
                                                                   const ann::KnnParams<T>& params,
                                                                   std::uint64_t seed, std::size_t verbose) {
    const auto parsed = parse_evoc_knn_method(knn_method);
    if (!parsed)
        core::log_line("Unrecognised approximate nearest neighbour method provided: " + knn_method +
                       ". Default to KmKnn.");
    const ann::KnnMethod which = parsed.value_or(ann::KnnMethod::KmKnn);
    // One extra neighbour is requested because a point normally finds itself. verbose 2 sets the
    // first flag, and 1 or 2 sets the second.
    auto queried =
        ann::build_and_query_neighbours(data, which, k + 1, params, seed, verbose == 2, verbose == 1 || verbose == 2);
    // The index's error is moved into an EvocError, and no neighbour lists are returned.
    if (!queried.ok()) return core::make_err(EvocError{std::move(queried).error()});
    core::KnnResult<T> result = std::move(queried).value();
    // Both the self-entry removal and the square root read the distances, so they must be present.
    QV_CHECK(result.dist.has_value(), "EVoC neighbour step: the query returned no distances");
    NeighbourLists<T> out;
    out.indices = std::move(result.indices);
    out.distances = std::move(*result.dist);
    QV_CHECK(out.indices.size() == out.distances.size(), "EVoC neighbour step: mismatched rows");
    // The point's own entry wherever it stands (a duplicate of smaller index
    // may come first), else the last one.
    core::parallel_for(
        0, out.indices.size(),
        [&](std::size_t i) {
            auto& idx = out.indices[i];
            auto& dst = out.distances[i];
            QV_CHECK(!idx.empty() && idx.size() == dst.size(), "EVoC neighbour step: empty neighbour row");
            ann::drop_self_neighbour(i, idx, dst, idx.size() - 1);
        },
        64);
    evoc_fix_knn_distances(out.distances, params.dist_metric);
    return out;
}

#define QV_INSTANTIATE(T)                                                                                          \
    template void evoc_fix_knn_distances<T>(std::vector<std::vector<T>>&, const std::string&);                     \
    template core::Result<NeighbourLists<T>, EvocError> evoc_nearest_neighbours<T>(                                \
        const core::DenseMatrix<T>&, std::size_t, const std::string&, const ann::KnnParams<T>&, std::uint64_t,     \
        std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::evoc
