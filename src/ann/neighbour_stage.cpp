/*
 * Returns the precomputed neighbour list when one is given; otherwise it runs
 * search_nearest_neighbours and times it. Stage lines are logged only at verbose 1 or 2, and
 * explicit instantiations cover float and double.
 */
#include "ann/neighbour_stage.h"

#include "ann/dispatch.h"
#include "core/log.h"
#include "core/stage_clock.h"

namespace quorvex::ann {

template <class T>
core::Result<core::KnnResult<T>, core::EmbeddingError> neighbours_or_search(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, std::size_t k, const std::string& method,
    const KnnParams<T>& params, std::uint64_t seed, std::size_t verbose, const std::string& search_line,
    const std::string& done_line) {
    // Other verbose values print nothing here, though verbose is still passed on to the search.
    const bool talk = verbose == 1 || verbose == 2;
    if (knn) {
        if (talk) core::log_line("Using precomputed kNN graph...");
        // A given list is returned as is; k, method and params are not applied to it.
        return std::move(*knn);
    }
    if (talk) core::log_line(search_line);
    const core::StageClock clock;
    auto found = search_nearest_neighbours<T>(data, k, method, params, seed, verbose);
    // The done line is printed only on success; a failed search is returned without a log line.
    if (found.ok() && talk) core::log_line(done_line + clock.elapsed() + ".");
    return found;
}

template core::Result<core::KnnResult<float>, core::EmbeddingError> neighbours_or_search<float>(
    const core::DenseMatrix<float>&, std::optional<core::KnnResult<float>>, std::size_t, const std::string&,
    const KnnParams<float>&, std::uint64_t, std::size_t, const std::string&, const std::string&);
template core::Result<core::KnnResult<double>, core::EmbeddingError> neighbours_or_search<double>(
    const core::DenseMatrix<double>&, std::optional<core::KnnResult<double>>, std::size_t, const std::string&,
    const KnnParams<double>&, std::uint64_t, std::size_t, const std::string&, const std::string&);

}  // namespace quorvex::ann
