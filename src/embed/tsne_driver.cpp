/*
 * Runs the t-SNE family pipeline from start to finish and parses the name of its optimiser
 * approximation. fit_tsne checks the inputs and obtains a neighbour graph. It turns that graph
 * into symmetrised Gaussian affinities and, for den-SNE, derives local radii from the same
 * neighbours. It then builds the starting layout, either from the DREAMS reference or from the
 * chosen initialisation, and hands the affinities to the Barnes-Hut or FFT optimiser, which moves
 * the layout in place. The neighbour graph is dropped as soon as each branch allows, and the
 * affinities are moved into the optimiser. The result is the layout transposed into two columns.
 */
#include "embed/tsne_driver.h"

#include <algorithm>
#include <cstdio>

#include "ann/dispatch.h"
#include "ann/neighbour_stage.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/saturate.h"
#include "core/stage_clock.h"
#include "core/text.h"
#include "embed/dreams.h"
#include "embed/init_random_pca.h"
#include "embed/initialise.h"
#include "embed/tsne_bh_optimiser.h"
#include "embed/tsne_fft_optimiser.h"
#include "graph/gaussian_affinities.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// The text is lower-cased first, so "FFT" and "Barnes-Hut" match too. Unknown names return no
// value, and fit_tsne then falls back to Barnes-Hut.
std::optional<TsneApproximation> parse_tsne_approximation(const std::string& text) {
    const std::string t = core::ascii_lower(text);
    if (t == "fft") return TsneApproximation::Fft;
    if (t == "bh" || t == "barnes hut" || t == "barnes_hut" || t == "barnes-hut") return TsneApproximation::BarnesHut;
    if (t == "fft_3k" || t == "3-kernel") return TsneApproximation::Fft3Kernel;
    if (t == "fft_3k_gpu") return TsneApproximation::Fft3KernelGpu;
    if (t == "bh_qd" || t == "qd") return TsneApproximation::BarnesHutQuickDirty;
    return std::nullopt;
}

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> fit_tsne(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, const TsneParams<T>& params,
    const std::string& approx_type, const graph::DensityParams<T>* density, bool dreams, T lambda,
    std::optional<std::vector<std::vector<T>>> reference, std::uint64_t seed, unsigned verbose) {
    using core::EmbeddingError;
    using core::log_line;
    using core::StageClock;
    // Only two output dimensions are supported, so any other n_dim fails before any work is done.
    if (params.n_dim != 2) return core::make_err(EmbeddingError::tsne_dim_unsupported(params.n_dim));
    // Verbosity 1 and 2 print the stage lines; 0 and every value above 2 stay silent.
    const bool talk = verbose == 1 || verbose == 2;
    const std::size_t n = data.nrow();
    // This is checked before k is derived, because n - 1 below would wrap around for n == 0.
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));

    core::KnnResult<T> neighbours;
    {
        // k starts as three times the perplexity, and the cast saturates, so a huge perplexity
        // cannot overflow size_t. Example: perplexity 30 gives k3 = 90.
        const std::size_t k3 = core::saturate_cast<std::size_t>(T(3) * params.perplexity);
        // k is at least 5 and at most n - 1, that is, every other point. Example: n = 50 with
        // perplexity 30 gives min(49, max(5, 90)) = 49, while n = 3 gives min(2, 5) = 2.
        const std::size_t k = std::min(n - 1, std::max<std::size_t>(5, k3));
        // The optional precomputed graph is moved in, and an error from this stage is passed on
        // unchanged.
        auto found = ann::neighbours_or_search<T>(
            data, std::move(knn), k, params.knn_method, params.knn_params, seed, verbose,
            "Running kNN search (k=" + std::to_string(k) + ") using " + params.knn_method + "...");
        if (!found.ok()) return core::make_err(std::move(found).error());
        neighbours = std::move(found).value();
    }
    // The affinities need distances, and later stages index rows by point. A graph without
    // distances, or with a different row count, therefore stops the run through QV_CHECK instead
    // of returning an error.
    QV_CHECK(neighbours.dist.has_value(), "the neighbour graph has no distances");
    QV_CHECK(neighbours.indices.size() == n, "the data and the neighbour graph differ in their number of points");

    if (talk) log_line("Computing Gaussian affinities and symmetrising...");
    StageClock graph_clock;
    graph::CompactRows<T> p;
    {
        // Builds the per-neighbour conditional affinities from the distances and the perplexity; a
        // failure ends the run with its error.
        auto r = graph::gaussian_affinities<T>(neighbours.indices, *neighbours.dist, params.perplexity, T(1e-5), 200);
        if (!r.ok()) return core::make_err(std::move(r).error());
        // only den-SNE's radii read the neighbours again: free them (one
        // small block per point) and hand their pages back before the
        // symmetrisation, the stage with the highest peak
        if (density == nullptr) {
            neighbours = core::KnnResult<T>{};
            core::release_free_heap();
        }
        // Symmetrisation consumes the conditional rows and yields the joint affinities p, which
        // both the initialisation and the optimiser read.
        p = graph::symmetrise_affinities(std::move(r).value());
    }
    if (talk) log_line("Finalised graph generation in " + graph_clock.elapsed() + ".");

    std::optional<graph::LocalRadii<T>> radii;
    // This branch runs for den-SNE only. The radii need p together with the neighbour indices and
    // distances, which is why the neighbours were kept above when density is set.
    if (density != nullptr) {
        if (talk) {
            char text[64];
            std::snprintf(text, sizeof text, "%.3f", static_cast<double>(density->lambda));
            log_line(std::string("Computing original local radii (lambda = ") + text + ")...");
        }
        auto r = graph::original_local_radii(*density, p, neighbours.indices, *neighbours.dist);
        if (!r.ok()) return core::make_err(std::move(r).error());
        radii = std::move(r).value();
    }
    // Nothing reads the neighbour graph past this point, so it is dropped on both branches before
    // the layout and the optimiser allocate.
    neighbours = core::KnnResult<T>{};

    if (talk) log_line("Initialising embedding via " + params.init + "...");
    std::optional<InitMethod<T>> init = parse_init_method(params.init, params.randomised, params.init_range);
    // An unknown init name does not fail the run; it falls back to randomised PCA with range 0.01.
    if (!init) {
        log_line("Unknown initialisation provided: " + params.init + ". Defaulting to PCA.");
        InitMethod<T> fallback;
        fallback.kind = InitMethod<T>::Kind::Pca;
        fallback.range = T(0.01);
        fallback.randomised = true;
        init = fallback;
    }
    StageClock init_clock;
    Layout<T> embedding;
    std::optional<DreamsState<T>> dreams_state;
    // DREAMS replaces the chosen initialisation: prepare_dreams supplies both the start layout and
    // the reference state, and the parsed init is not used on this path.
    if (dreams) {
        auto r = prepare_dreams<T>(data, std::move(reference), lambda, params.randomised, seed);
        if (!r.ok()) return core::make_err(std::move(r).error());
        DreamsStart<T> start = std::move(r).value();
        embedding = std::move(start.embedding);
        dreams_state = std::move(start.state);
    } else {
        // the spectral start reads the affinity rows where they lie
        auto r = initialise_embedding<T>(*init, 2, seed, &p, &data);
        if (!r.ok()) return core::make_err(std::move(r).error());
        embedding = std::move(r).value();
    }
    // The layout and the affinities must both cover all n points, because the optimiser indexes
    // them by point.
    QV_CHECK(embedding.size() == n && p.n_rows() == n, "the start, the affinities and the data differ in their size");
    if (talk) log_line("Initialised embedding in: " + init_clock.elapsed() + ".");

    // An unknown approximation name falls back to Barnes-Hut with a log line. The GPU name parses
    // correctly but is rejected by the switch below.
    std::optional<TsneApproximation> approx = parse_tsne_approximation(approx_type);
    if (!approx) {
        log_line("Unrecognised tSNE approximation provided: " + approx_type + ". Default to Barnes-Hut.");
        approx = TsneApproximation::BarnesHut;
    }
    // Missing den-SNE radii or DREAMS state are passed as null pointers, and the optimiser loop
    // then skips those terms.
    const graph::LocalRadii<T>* radii_ptr = radii ? &*radii : nullptr;
    const DreamsState<T>* dreams_ptr = dreams_state ? &*dreams_state : nullptr;
    const TsneOptimiserParams<T>& opt = params.optimiser_params;
    const std::string epochs = std::to_string(opt.n_epochs);
    StageClock opt_clock;
    switch (*approx) {
        case TsneApproximation::Fft:
        case TsneApproximation::Fft3Kernel: {
            const bool three = *approx == TsneApproximation::Fft3Kernel;
            if (talk)
                log_line(std::string("Optimising via ") + (three ? "three-kernel " : "") +
                         "FFT Interpolation-based t-SNE (" + epochs + " epochs)...");
            // p is moved into the optimiser, which updates the layout in place. Of the three
            // optimiser calls, only this FFT path returns a result that can carry an error.
            auto r = optimise_tsne_fft<T>(embedding, opt, std::move(p), radii_ptr, dreams_ptr, verbose, three);
            if (!r.ok()) return core::make_err(std::move(r).error());
            break;
        }
        case TsneApproximation::BarnesHut:
            if (talk) log_line("Optimising via Barnes-Hut t-SNE (" + epochs + " epochs)...");
            // Passes no depth cap, unlike the quick-and-dirty case.
            optimise_tsne_bh<T>(embedding, opt, std::move(p), radii_ptr, dreams_ptr, std::nullopt, verbose);
            break;
        case TsneApproximation::BarnesHutQuickDirty: {
            if (talk)
                log_line("Optimising via quick-and-dirty Barnes-Hut t-SNE (" + epochs + " epochs, max depth " +
                         std::to_string(params.max_depth) + ")...");
            // The depth cap is held to at most 32 whatever max_depth says, so the 32-bit cast
            // cannot truncate. Example: max_depth 7 stays 7, and 100 becomes 32.
            const std::uint32_t cap = static_cast<std::uint32_t>(std::min<std::size_t>(params.max_depth, 32));
            optimise_tsne_bh<T>(embedding, opt, std::move(p), radii_ptr, dreams_ptr, cap, verbose);
            break;
        }
        case TsneApproximation::Fft3KernelGpu:
            // The GPU three-kernel name is recognised here only to fail with its own error, which
            // carries the requested name.
            return core::make_err(EmbeddingError::tsne_gpu_only(approx_type));
    }
    if (talk) log_line("Optimisation complete in " + opt_clock.elapsed() + ".");

    // Transposes the n rows into two columns: columns[0] holds every x and columns[1] every y.
    std::vector<std::vector<T>> columns(2, std::vector<T>(n, T(0)));
    for (std::size_t i = 0; i < n; ++i) {
        columns[0][i] = embedding[i][0];
        columns[1][i] = embedding[i][1];
    }
    return columns;
}

// Explicit instantiations, so fit_tsne is available for float and double from this translation
// unit.
template core::Result<std::vector<std::vector<float>>, core::EmbeddingError> fit_tsne<float>(
    const core::DenseMatrix<float>&, std::optional<core::KnnResult<float>>, const TsneParams<float>&,
    const std::string&, const graph::DensityParams<float>*, bool, float, std::optional<std::vector<std::vector<float>>>,
    std::uint64_t, unsigned);
template core::Result<std::vector<std::vector<double>>, core::EmbeddingError> fit_tsne<double>(
    const core::DenseMatrix<double>&, std::optional<core::KnnResult<double>>, const TsneParams<double>&,
    const std::string&, const graph::DensityParams<double>*, bool, double,
    std::optional<std::vector<std::vector<double>>>, std::uint64_t, unsigned);

}  // namespace quorvex::embed
