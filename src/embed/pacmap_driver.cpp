/*
 * Runs PaCMAP end to end. It takes neighbour rows from the caller or from a search, builds the
 * near, mid-near and further pair lists from them, and makes a start layout with
 * initialise_embedding over a unit-weight neighbour graph. It then runs the serial or parallel
 * Adam optimiser named in the parameters. Rows, pairs and graph are local values passed from stage
 * to stage: the graph is dropped right after initialisation, and the pairs are moved into the
 * parallel optimiser. The point-major result is copied into a dense matrix one column at a time.
 */
#include "embed/pacmap_driver.h"

#include <utility>

#include "ann/dispatch.h"
#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/stage_clock.h"
#include "core/text.h"
#include "embed/init_random_pca.h"
#include "embed/initialise.h"
#include "embed/pacmap_pairs.h"
#include "graph/row_merge.h"

namespace quorvex::embed {

std::optional<PacmapOptimiser> parse_pacmap_optimiser(const std::string& name) {
    // Lower-casing first means "ADAM" or "Adam_Parallel" also match.
    const std::string lower = core::ascii_lower(name);
    if (lower == "adam") return PacmapOptimiser::Adam;
    if (lower == "adam_parallel") return PacmapOptimiser::AdamParallel;
    return std::nullopt;
}

template <class T>
graph::CooMatrix<T> knn_unit_graph(const std::vector<std::vector<std::size_t>>& rows) {
    graph::CooMatrix<T> g;
    // n is the number of rows; the neighbour indices pushed below are not checked against it.
    g.n = rows.size();
    std::size_t m = 0;
    for (const auto& row : rows) m += row.size();
    g.rows.reserve(m);
    g.cols.reserve(m);
    // Values are filled up front because they are all 1, so only rows and cols need pushing.
    g.values.assign(m, T(1));
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j : rows[i]) {
            g.rows.push_back(i);
            g.cols.push_back(j);
        }
    return g;
}

namespace {

// The unit graph in both directions, each pair once per direction with
// weight 1: the spectral start needs a symmetric graph.
template <class T>
graph::CooMatrix<T> symmetric_unit_graph(graph::CooMatrix<T>&& g) {
    // Every value the merge hands to the callback is overwritten with 1, so whatever it merged
    // never reaches the spectral start.
    return graph::symmetrise_with_transpose(std::move(g), [](std::size_t, T, T, T& value) {
        value = T(1);
        return true;
    });
}

}  // namespace

template <class T>
core::Result<core::DenseMatrix<T>, core::EmbeddingError> fit_pacmap(
    const core::DenseMatrix<T>& data, std::optional<std::vector<std::vector<std::size_t>>> knn_rows,
    std::size_t n_dim, const PacmapParams<T>& params, std::uint64_t seed, unsigned verbose) {
    using core::EmbeddingError;
    using core::log_line;
    // Stage lines appear only at verbosity 1 or 2; verbosity 0 or anything above 2 prints none of
    // them.
    const bool talk = verbose == 1 || verbose == 2;

    std::vector<std::vector<std::size_t>> rows;
    // The search asks for mn_candidate_end neighbours, the same count that given rows must
    // provide.
    if (!knn_rows) {
        if (talk)
            log_line("Running (approximate) nearest neighbour search using " + params.knn_method +
                     " (k=" + std::to_string(params.mn_candidate_end) + ")...");
        const core::StageClock clock;
        auto found = ann::search_nearest_neighbours<T>(data, params.mn_candidate_end, params.knn_method,
                                                       params.knn_params, seed, verbose);
        // A failed search returns its own error unchanged.
        if (!found.ok()) return core::make_err(std::move(found).error());
        rows = std::move(std::move(found).value().indices);
        if (talk) log_line("kNN search done in: " + clock.elapsed() + ".");
    } else {
        // Only the first row's length is checked: a first row of 50 passes a requirement of 50
        // even if later rows are shorter.
        if (knn_rows->empty()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
        if (knn_rows->front().size() < params.mn_candidate_end) {
            auto e = EmbeddingError::of(EmbeddingError::Kind::PacmapNotEnoughNeighbours);
            // The error carries the count found and the count needed, for example 30 and 50.
            e.a = knn_rows->front().size();
            e.b = params.mn_candidate_end;
            return core::make_err(std::move(e));
        }
        if (talk) log_line("Using precomputed kNN graph...");
        rows = std::move(*knn_rows);
    }

    if (talk) log_line("Constructing PaCMAP pairs...");
    const core::StageClock pair_clock;
    PacmapPairs pairs = build_pacmap_pairs(rows, params.n_near, params.n_mid_near, params.n_further,
                                           params.mn_candidate_start, params.mn_candidate_end, seed);
    if (talk)
        log_line("Pairs generated in " + pair_clock.elapsed() + ": " + core::group_digits(pairs.near.size()) +
                 " near, " + core::group_digits(pairs.mid_near.size()) + " mid-near, " +
                 core::group_digits(pairs.further.size()) + " further.");

    // An unknown name is reported whatever the verbosity, and becomes a randomised PCA start with
    // range 0.01.
    std::optional<InitMethod<T>> init = parse_init_method<T>(params.init, true, std::nullopt);
    if (!init) {
        log_line("Unknown initialisation provided: " + params.init + ". Defaulting to PCA.");
        InitMethod<T> fallback;
        fallback.kind = InitMethod<T>::Kind::Pca;
        fallback.randomised = true;
        fallback.range = T(0.01);
        init = fallback;
    }
    if (talk) log_line("Initialising embedding via " + params.init + " layout...");
    const core::StageClock init_clock;
    // The graph is built for every kind: the random start reads its vertex count and the spectral
    // start its edges.
    graph::CooMatrix<T> graph = knn_unit_graph<T>(rows);
    // Only the spectral start gets the symmetrised graph; the other kinds read the directed one.
    if (init->kind == InitMethod<T>::Kind::Spectral) graph = symmetric_unit_graph(std::move(graph));
    auto start = initialise_embedding<T>(*init, n_dim, seed, &graph, &data);
    if (!start.ok()) return core::make_err(std::move(start).error());
    // Releases the graph's triplet storage before the optimiser allocates its own buffers.
    graph = graph::CooMatrix<T>{};
    std::vector<std::vector<T>> embedding = std::move(start).value();
    if (talk) log_line("Initialised embedding in: " + init_clock.elapsed() + ".");
    // The pair lists index points by row position, so the start layout must have at least as many
    // points as there are neighbour rows.
    QV_CHECK(embedding.size() >= rows.size(), "the neighbour rows name more points than the data holds");

    // An unrecognised optimiser name falls back to the parallel optimiser without any message.
    const PacmapOptimiser which = parse_pacmap_optimiser(params.optimiser).value_or(PacmapOptimiser::AdamParallel);
    const core::StageClock opt_clock;
    auto done = which == PacmapOptimiser::Adam
                    ? pacmap_adam<T>(embedding, pairs, params.optimiser_params, verbose)
                    : pacmap_adam_parallel<T>(embedding, std::move(pairs), params.optimiser_params, verbose);
    if (!done.ok()) return core::make_err(std::move(done).error());
    if (talk) {
        log_line("Optimisation done in " + opt_clock.elapsed() + ".");
        log_line("PaCMAP complete!");
    }

    // n comes from the optimised layout, whose points may outnumber the neighbour rows.
    const std::size_t n = embedding.size();
    core::DenseMatrix<T> out(n, n_dim);
    for (std::size_t j = 0; j < n_dim; ++j) {
        T* col = out.mutable_col(j);
        for (std::size_t i = 0; i < n; ++i) col[i] = embedding[i][j];
    }
    return out;
}

// The templates are defined here, so only float and double can be linked against.
template graph::CooMatrix<float> knn_unit_graph<float>(const std::vector<std::vector<std::size_t>>&);
template graph::CooMatrix<double> knn_unit_graph<double>(const std::vector<std::vector<std::size_t>>&);
template core::Result<core::DenseMatrix<float>, core::EmbeddingError> fit_pacmap<float>(
    const core::DenseMatrix<float>&, std::optional<std::vector<std::vector<std::size_t>>>, std::size_t,
    const PacmapParams<float>&, std::uint64_t, unsigned);
template core::Result<core::DenseMatrix<double>, core::EmbeddingError> fit_pacmap<double>(
    const core::DenseMatrix<double>&, std::optional<std::vector<std::vector<std::size_t>>>, std::size_t,
    const PacmapParams<double>&, std::uint64_t, unsigned);

}  // namespace quorvex::embed
