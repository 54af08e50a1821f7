/*
 * Runs the UMAP pipeline and parses and names its optimiser choice. fit_umap resolves the
 * initialisation and the optimiser first, then obtains neighbours and calibrates each row with
 * smooth kNN. It builds, symmetrises and prunes the fuzzy graph, and optionally computes density
 * radii. It then initialises the layout and converts the graph to adjacency lists, which one of
 * three optimisers uses to move the layout in place. Each large intermediate is released once no
 * later stage reads it. The result is the layout transposed into n_dim columns.
 */
#include "embed/umap_driver.h"

#include <chrono>
#include <cstdio>

#include "ann/dispatch.h"
#include "ann/neighbour_stage.h"
#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "core/text.h"
#include "embed/adam_optimiser.h"
#include "embed/init_random_pca.h"
#include "embed/initialise.h"
#include "embed/parallel_adam_optimiser.h"
#include "embed/spectral_init.h"
#include "embed/sgd_optimiser.h"
#include "graph/adjacency.h"
#include "graph/edge_filter.h"
#include "graph/fuzzy_graph.h"
#include "graph/local_radii.h"
#include "graph/smooth_knn.h"

namespace quorvex::embed {

namespace {

using core::StageClock;

// Gives two-decimal text for the alpha and beta log line; snprintf never writes past the 64-byte
// buffer.
std::string two_decimals(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

}  // namespace

// Matching ignores case. Unknown names give no value, which fit_umap turns into the multi-threaded
// Adam default.
std::optional<UmapOptimiser> parse_umap_optimiser(const std::string& text) {
    const std::string t = core::ascii_lower(text);
    if (t == "adam_parallel") return UmapOptimiser::AdamParallel;
    if (t == "adam") return UmapOptimiser::Adam;
    if (t == "sgd") return UmapOptimiser::Sgd;
    return std::nullopt;
}

// Supplies the text for the optimisation log line. The empty string after the switch is returned
// only for a value outside the three enumerators.
const char* umap_optimiser_display_name(UmapOptimiser o) {
    switch (o) {
        case UmapOptimiser::AdamParallel: return "Adam (multi-threaded)";
        case UmapOptimiser::Adam: return "Adam";
        case UmapOptimiser::Sgd: return "SGD";
    }
    return "";
}

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> fit_umap(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, const UmapParams<T>& params,
    const graph::DensityParams<T>* density, std::uint64_t seed, unsigned verbose) {
    using core::EmbeddingError;
    using core::log_line;
    const bool talk = verbose == 1 || verbose == 2;

    // Both choices are parsed before any costly stage, so a bad name shows up in the log at once.
    // This fallback does not set range, whereas the t-SNE driver sets 0.01.
    std::optional<InitMethod<T>> init = parse_init_method(params.init, params.randomised, params.init_range);
    if (!init) {
        log_line("Unknown initialisation provided: " + params.init + ". Defaulting to PCA.");
        InitMethod<T> fallback;
        fallback.kind = InitMethod<T>::Kind::Pca;
        fallback.randomised = true;
        init = fallback;
    }
    // An unrecognised optimiser name becomes AdamParallel without a log line, unlike an unknown
    // init.
    const UmapOptimiser optimiser = parse_umap_optimiser(params.optimiser).value_or(UmapOptimiser::AdamParallel);
    const UmapOptimiserParams<T>& opt = params.optimiser_params;

    if (talk)
        log_line("Running umap with alpha: " + two_decimals(static_cast<double>(opt.a)) +
                 " and beta: " + two_decimals(static_cast<double>(opt.b)));

    core::KnnResult<T> neighbours;
    {
        // params.k is passed as given, with no clamp to n - 1 as in the t-SNE driver.
        auto found = ann::neighbours_or_search<T>(data, std::move(knn), params.k, params.knn_method,
                                                  params.knn_params, seed, verbose,
                                                  "Running (approximate) nearest neighbour search using " +
                                                      params.knn_method + "...");
        if (!found.ok()) return core::make_err(std::move(found).error());
        neighbours = std::move(found).value();
    }
    QV_CHECK(neighbours.dist.has_value(), "the neighbour graph has no distances");
    // Empty data is detected only after the neighbour stage, through an empty index list.
    if (neighbours.indices.empty()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));

    if (talk) log_line("Constructing fuzzy simplicial set...");
    StageClock graph_clock;
    const auto& dist = *neighbours.dist;
    // The neighbour count per row is read from the first distance row and used for every row.
    const std::size_t k_row = dist.front().size();
    const graph::GraphParams<T>& gp = params.graph_params;
    // Yields one sigma and one rho per row from the distances, the local connectivity and the
    // bandwidth. Both feed the fuzzy graph's edge weights.
    const auto calibration = graph::smooth_knn_parallel(dist, k_row, gp.local_connectivity, gp.bandwidth, 64);
    graph::CooMatrix<T> g = graph::build_fuzzy_graph(neighbours.indices, dist, calibration.sigmas, calibration.rhos);
    // only the density radii read the neighbours again
    if (density == nullptr) neighbours = core::KnnResult<T>{};
    // Symmetrisation and filtering each consume g and replace it. The filter is given n_epochs, so
    // the pruning depends on the planned epoch count.
    g = graph::symmetrise_fuzzy_graph(std::move(g), gp.mix_weight);
    g = graph::filter_weak_edges(std::move(g), opt.n_epochs, verbose);
    if (talk) log_line("Finalised graph generation in " + graph_clock.elapsed() + ".");

    std::optional<graph::LocalRadii<T>> radii;
    if (density != nullptr) {
        if (talk) {
            char lambda[64];
            std::snprintf(lambda, sizeof lambda, "%.3f", static_cast<double>(density->lambda));
            log_line(std::string("Computing original local radii (lambda = ") + lambda + ")...");
        }
        // The radii read the final, filtered graph plus the neighbours that were kept above for
        // this purpose.
        auto r = graph::original_local_radii(*density, g, neighbours.indices, dist);
        if (!r.ok()) return core::make_err(std::move(r).error());
        radii = std::move(r).value();
    }
    const graph::LocalRadii<T>* radii_ptr = radii ? &*radii : nullptr;

    // The neighbours are dropped on both branches once the radii, their last reader, are done.
    neighbours = core::KnnResult<T>{};

    if (talk) log_line("Initialising embedding via " + params.init + " layout...");
    StageClock init_clock;
    Layout<T> embedding;
    {
        // The output dimension comes from params.n_dim rather than being fixed at 2, and g is
        // passed for the graph-based starts.
        auto r = initialise_embedding<T>(*init, params.n_dim, seed, &g, &data);
        if (!r.ok()) return core::make_err(std::move(r).error());
        embedding = std::move(r).value();
    }
    // g.n must match the layout's row count, because the adjacency lists built from g index the
    // layout by point.
    QV_CHECK(embedding.size() == g.n, "the data and the neighbour graph differ in their number of points");
    if (talk) log_line("Initialised embedding in: " + init_clock.elapsed() + ".");

    StageClock opt_clock;
    graph::AdjacencyLists<T> adjacency = graph::coo_to_adjacency(g);
    // The edge count is taken before g is cleared, for the log line below.
    const std::size_t n_edges = g.values.size();
    // the optimisers walk the adjacency lists only
    g = graph::CooMatrix<T>{};
    if (talk)
        log_line(std::string("Optimising embedding via ") + umap_optimiser_display_name(optimiser) + " (" +
                 std::to_string(opt.n_epochs) + " epochs) on " + core::group_digits(n_edges) + " edges...");
    switch (optimiser) {
        case UmapOptimiser::Sgd: {
            // Note the argument order: SGD takes the seed and verbosity before the radii, while
            // both Adam variants take the radii first.
            auto r = optimise_umap_sgd(embedding, adjacency, opt, seed, verbose, radii_ptr);
            if (!r.ok()) return core::make_err(std::move(r).error());
            break;
        }
        case UmapOptimiser::Adam: {
            auto r = optimise_umap_adam(embedding, adjacency, opt, radii_ptr, seed, verbose);
            if (!r.ok()) return core::make_err(std::move(r).error());
            break;
        }
        case UmapOptimiser::AdamParallel: {
            // Only this path moves the adjacency lists in.
            auto r = optimise_umap_adam_parallel(embedding, std::move(adjacency), opt, radii_ptr, seed, verbose);
            if (!r.ok()) return core::make_err(std::move(r).error());
            break;
        }
    }
    if (talk) {
        log_line("Optimised embedding in: " + opt_clock.elapsed() + ".");
        log_line("UMAP complete!");
    }

    const std::size_t n = embedding.size();
    // Transposes the layout into n_dim columns of n values, where columns[j][i] is coordinate j of
    // point i.
    std::vector<std::vector<T>> columns(params.n_dim, std::vector<T>(n, T(0)));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < params.n_dim; ++j) columns[j][i] = embedding[i][j];
    return columns;
}

// Explicit instantiations, so fit_umap is available for float and double from this translation
// unit.
template core::Result<std::vector<std::vector<float>>, core::EmbeddingError> fit_umap<float>(
    const core::DenseMatrix<float>&, std::optional<core::KnnResult<float>>, const UmapParams<float>&,
    const graph::DensityParams<float>*, std::uint64_t, unsigned);
template core::Result<std::vector<std::vector<double>>, core::EmbeddingError> fit_umap<double>(
    const core::DenseMatrix<double>&, std::optional<core::KnnResult<double>>, const UmapParams<double>&,
    const graph::DensityParams<double>*, std::uint64_t, unsigned);

}  // namespace quorvex::embed
