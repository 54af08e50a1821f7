/*
 * Runs the whole ForceAtlas2 pipeline for one data set. It first requires a graph mix weight of
 * exactly 1, then takes the given neighbours or searches for them. From those it calibrates
 * per-point bandwidths and builds the fuzzy graph, releases the neighbours, and symmetrises the
 * graph. A two-dimensional start layout is made from the graph and data, and both are handed to
 * optimise_forceatlas2. Each failing step returns its error immediately.
 */
#include "embed/fa2_driver.h"

#include "ann/dispatch.h"
#include "ann/neighbour_stage.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "embed/fa2_optimiser.h"
#include "embed/init_random_pca.h"
#include "embed/initialise.h"
#include "graph/fuzzy_graph.h"
#include "graph/smooth_knn.h"

namespace quorvex::embed {

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> fit_forceatlas2(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, std::size_t k,
    const Fa2DriverParams<T>& params, std::uint64_t seed, unsigned verbose) {
    using core::EmbeddingError;
    using core::log_line;
    // Only verbose values 1 and 2 turn on progress lines.
    const bool talk = verbose == 1 || verbose == 2;

    const T mix = params.graph_params.mix_weight;
    // Written negated so that NaN is rejected as well.
    if (!(mix == T(1)))
        return core::make_err(EmbeddingError::fa2_invalid_parameter(
            "graph_params.mix_weight", static_cast<double>(mix), "must be 1 (FA2 needs the symmetric fuzzy union)"));

    core::KnnResult<T> neighbours;
    {
        auto found = ann::neighbours_or_search<T>(
            data, std::move(knn), k, params.knn_method, params.knn_params, seed, verbose,
            "Running kNN search (k=" + std::to_string(k) + ") using " + params.knn_method + "...");
        if (!found.ok()) return core::make_err(std::move(found).error());
        neighbours = std::move(found).value();
    }
    // These are internal faults rather than returned errors.
    QV_CHECK(neighbours.dist.has_value(), "the neighbour graph has no distances");
    QV_CHECK(!neighbours.indices.empty(), "the neighbour graph has no points");

    const core::StageClock graph_clock;
    const auto& dist = *neighbours.dist;
    // The length of the first distance row is used as the neighbour count for every row.
    const std::size_t k_row = dist.front().size();
    const graph::GraphParams<T>& gp = params.graph_params;
    const auto calibration = graph::smooth_knn_parallel(dist, k_row, gp.local_connectivity, gp.bandwidth, 64);
    graph::CooMatrix<T> g = graph::build_fuzzy_graph(neighbours.indices, dist, calibration.sigmas, calibration.rhos);
    // After this reset, dist and k_row must not be read again; calibration and g already hold what
    // the later steps need.
    neighbours = core::KnnResult<T>{};  // before the symmetrisation's peak
    g = graph::symmetrise_fuzzy_graph(std::move(g), T(1));
    if (talk) log_line("Finalised graph generation in " + graph_clock.elapsed() + ".");

    if (talk) log_line("Initialising embedding via " + params.init + "...");
    // An unknown name is logged regardless of verbose and replaced by a spectral start.
    std::optional<InitMethod<T>> init = parse_init_method<T>(params.init, params.randomised, std::nullopt);
    if (!init) {
        log_line("Unknown initialisation provided: " + params.init + ". Defaulting to spectral.");
        InitMethod<T> fallback;
        fallback.kind = InitMethod<T>::Kind::Spectral;
        init = fallback;
    }
    auto start = initialise_embedding<T>(*init, 2, seed, &g, &data);
    if (!start.ok()) return core::make_err(std::move(start).error());
    // The start layout must have one row per graph vertex.
    QV_CHECK(start.value().size() == g.n, "the data and the neighbour graph differ in their number of points");

    // The graph is moved into the optimiser, which releases it after building adjacency lists.
    return optimise_forceatlas2<T>(std::move(start).value(), std::move(g), params.fa2, verbose);
}

template core::Result<std::vector<std::vector<float>>, core::EmbeddingError> fit_forceatlas2<float>(
    const core::DenseMatrix<float>&, std::optional<core::KnnResult<float>>, std::size_t,
    const Fa2DriverParams<float>&, std::uint64_t, unsigned);
template core::Result<std::vector<std::vector<double>>, core::EmbeddingError> fit_forceatlas2<double>(
    const core::DenseMatrix<double>&, std::optional<core::KnnResult<double>>, std::size_t,
    const Fa2DriverParams<double>&, std::uint64_t, unsigned);

}  // namespace quorvex::embed
