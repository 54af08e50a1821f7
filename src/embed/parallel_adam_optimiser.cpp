/*
 * Runs the multi-threaded Adam layout. The rows are copied into one flat array, and the upper
 * edges become per-vertex incidence records, each with its own schedule. AdamEpochs then runs the
 * epochs, calling the gather lambda once per vertex to add attraction along due records and
 * repulsion from negative samples. Epochs without the densMAP term are handed over in runs. Each
 * epoch with the term is run alone, after its density state is prepared here from the positions
 * before that epoch. The density states alternate by epoch parity. Both public overloads share
 * run_adam_parallel, and only the rvalue one lets it free the lists.
 */
#include "embed/parallel_adam_optimiser.h"

#include <optional>

#include "core/fault.h"
#include "core/parallel.h"
#include "embed/adam_epochs.h"
#include "embed/density_term.h"
#include "embed/edge_incidence.h"
#include "embed/vertex_rng.h"

namespace quorvex::embed {

// Fills values[i] = (i × 25/65535)^b for i in 0..65535, so the last entry is 25^b. b_is_one lets
// operator() return x itself when b is within 1e-10 of 1.
template <class T>
PowTable<T>::PowTable(T b_)
    : values(kSize), b(b_), bound(T(25)), scale(static_cast<T>(2621.4)), b_is_one(std::fabs(b_ - T(1)) < T(1e-10)) {
    const T step = static_cast<T>(0.00038147554741741054);  // 25 / 65535
    for (std::size_t i = 0; i < kSize; ++i) values[i] = std::pow(static_cast<T>(i) * step, b);
}

namespace {

// The optimiser; `owned`, when given, is `graph` itself, released once the
// edge records are built unless the density term reads it.
template <class T>
core::Result<core::Unit, core::EmbeddingError> run_adam_parallel(
    std::vector<std::vector<T>>& embedding, const graph::AdjacencyLists<T>& graph, graph::AdjacencyLists<T>* owned,
    const UmapOptimiserParams<T>& params, const graph::LocalRadii<T>* density, std::uint64_t seed, unsigned verbose,
    NegativeSampling negatives) {
    using core::EmbeddingError;
    const std::size_t n = embedding.size();
    // This check comes before embedding[0] is read for the dimension.
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    QV_CHECK(graph.size() <= n, "parallel Adam optimiser: more adjacency lists than rows");

    // one density state per epoch parity: late executors of the previous
    // epoch may still read the other one
    std::optional<DensityState<T>> dstates[2];
    if (density) {
        dstates[0] = densmap_state_new<T>(n);
        dstates[1] = densmap_state_new<T>(n);
    }

    const std::size_t n_dim = embedding[0].size();
    // Row-major: vertex i occupies y[i × n_dim, (i + 1) × n_dim).
    std::vector<T> y(n * n_dim);
    for (std::size_t i = 0; i < n; ++i) {
        QV_CHECK(embedding[i].size() == n_dim, "parallel Adam optimiser: rows of unequal length");
        std::copy(embedding[i].begin(), embedding[i].end(), y.begin() + static_cast<std::ptrdiff_t>(i * n_dim));
    }

    const T a = params.a, b = params.b;
    // These are the factors 2ab and 2γb of the attraction and repulsion coefficients, computed
    // once.
    const T two_ab = (a + a) * b;
    const T two_gamma_b = (params.gamma + params.gamma) * b;
    const PowTable<T> pow_table(b);

    // Undirected edges from the lower endpoint's list.
    std::vector<UndirectedEdge> edges;
    std::vector<T> weights;
    upper_edges(graph, n, "parallel Adam optimiser", edges, weights);
    // Returns before anything is written back, so the rows stay unchanged.
    if (edges.empty()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::UmapNoEdges));
    // the epochs walk the incidence records only: the edge list goes first
    const IncidenceLists lists = incidence_lists(n, edges);
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::vector<UndirectedEdge>().swap(edges);
    const std::vector<std::size_t>& offsets = lists.offsets;
    const std::vector<EdgeIncidence>& incidences = lists.records;
    // each record carries its own copy of its edge's schedule
    EdgeSchedule<T> due = incidence_schedule(edge_schedule_new(weights, params.neg_sample_rate), lists);
    // only the density term reads the weights and the lists again
    if (!density) {
        std::vector<T>().swap(weights);
        // Emptying *owned also empties graph, which aliases it. After this point only density
        // epochs read graph, and they need density, so this branch is skipped whenever they can
        // occur.
        if (owned != nullptr) graph::AdjacencyLists<T>().swap(*owned);
    }

    const std::size_t n_epochs = params.n_epochs;
    std::vector<T> rates(n_epochs);
    for (std::size_t l = 0; l < n_epochs; ++l)
        rates[l] = (T(1) - static_cast<T>(l) / static_cast<T>(n_epochs)) * params.lr;
    const AdamBiasTables<T> bias = adam_bias_tables(params.beta1, params.beta2, params.eps, n_epochs);

    const bool both_ends = negatives == NegativeSampling::BothEndpoints;
    // push[p] says whether the density term applies to epochs of parity p. It is written only by
    // this thread, between runs.
    bool push[2] = {false, false};
    auto gather = [&, n_dim](std::size_t l, std::size_t v, T* g, const T* pos, ScheduleSlice<T>& due,
                             std::size_t first, core::Xoshiro256pp& rng, DueBatch& batch) {
        // The epoch index is the clock that the schedule compares due times against.
        const T clock = static_cast<T>(l);
        const bool pushes = push[l & 1];
        const DensityState<T>* dstate = pushes ? &*dstates[l & 1] : nullptr;
        const T* yv = pos + v * n_dim;
        // With HeadOnly, only the head's record of an edge draws negatives, so each undirected
        // edge samples once per due time. BothEndpoints samples at both records.
        const auto draws = [both_ends](const EdgeIncidence& inc) { return inc.is_head || both_ends; };
        const auto negative = [&](std::size_t k) {
            // A sample that lands on v itself adds nothing.
            if (k == v) return;
            const T* yk = pos + k * n_dim;
            const T rc = negative_coefficient(yv, yk, n_dim, a, two_gamma_b, pow_table);
            for (std::size_t d = 0; d < n_dim; ++d) g[d] += (yv[d] - yk[d]) * rc;
        };
        const auto attract = [&](std::size_t record) {
            const EdgeIncidence& inc = incidences[record];
            const T* yo = pos + inc.other * n_dim;
            T d2 = T(0);
            for (std::size_t d = 0; d < n_dim; ++d) {
                const T diff = yv[d] - yo[d];
                d2 += diff * diff;
            }
            // Written this way so that a NaN distance is skipped along with coincident points.
            if (!(d2 >= T(1e-8))) return;
            const T p = pow_table(d2);
            const T c = two_ab * p / (d2 * (a * p + T(1)));
            const T c2 = c + c;
            for (std::size_t d = 0; d < n_dim; ++d) g[d] += (yo[d] - yv[d]) * c2;
            if (pushes) {
                // weights is still alive here: pushes is true only with a density term, and then
                // the swaps above were skipped.
                const T tk = edge_density_coefficient(*dstate, v, inc.other, d2, p, a, b, weights[inc.edge]);
                for (std::size_t d = 0; d < n_dim; ++d) g[d] += T(2) * clip4((yv[d] - yo[d]) * tk);
            }
        };
        // Walks only v's records, offsets[v] up to offsets[v + 1], accumulating into g.
        return batch.walk(offsets[v], offsets[v + 1], lists, due, first, clock, rng, n, pos, n_dim, draws, attract,
                          negative);
    };
    AdamEpochs<T, decltype(gather)> epochs(n_dim, std::move(y), lists, std::move(due), vertex_rngs_new(seed, 0, n),
                                           params.beta1, params.beta2, gather);

    // Epochs without the density term run on without this thread; those
    // with it one at a time, each after its preparation here.
    auto dense = [&](std::size_t l) { return density && graph::density_active(*density, l, n_epochs); };
    auto report = [&](std::size_t l) { report_epoch(l + 1, n_epochs, verbose); };
    for (std::size_t l = 0; l < n_epochs;) {
        std::size_t end = l + 1;
        // A dense epoch is run alone because its state must be prepared from positions(l), which
        // are the positions after epoch l - 1.
        if (dense(l)) {
            // the state of this parity was read by epoch l - 2
            if (l >= 2) epochs.settle(l - 2);
            push[l & 1] = prepare_density_epoch(epochs.positions(l).data(), n_dim, graph, a, pow_table, *density,
                                                *dstates[l & 1]);
        } else {
            while (end < n_epochs && !dense(end)) ++end;
        }
        epochs.run(l, end, rates.data(), bias.scale.data(), bias.offset.data(), report);
        l = end;
    }

    // positions(n_epochs) holds the positions after the last epoch.
    const std::vector<T>& y_out = epochs.positions(n_epochs);
    core::parallel_for(
        0, n,
        [&](std::size_t i) { std::copy(y_out.begin() + i * n_dim, y_out.begin() + (i + 1) * n_dim, embedding[i].begin()); },
        1024);
    return core::Unit{};
}

}  // namespace

template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam_parallel(
    std::vector<std::vector<T>>& embedding, const graph::AdjacencyLists<T>& graph,
    const UmapOptimiserParams<T>& params, const std::common_type_t<graph::LocalRadii<T>>* density, std::uint64_t seed, unsigned verbose,
    NegativeSampling negatives) {
    // No owner is passed, so the caller's lists are never released.
    return run_adam_parallel<T>(embedding, graph, nullptr, params, density, seed, verbose, negatives);
}

template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam_parallel(
    std::vector<std::vector<T>>& embedding, graph::AdjacencyLists<T>&& graph, const UmapOptimiserParams<T>& params,
    const std::common_type_t<graph::LocalRadii<T>>* density, std::uint64_t seed, unsigned verbose,
    NegativeSampling negatives) {
    // The named rvalue reference serves both as the read view and as the owner to release.
    return run_adam_parallel<T>(embedding, graph, &graph, params, density, seed, verbose, negatives);
}

#define QV_INSTANTIATE(T)                                                                                          \
    template struct PowTable<T>;                                                                                   \
    template core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam_parallel<T>(                        \
        std::vector<std::vector<T>>&, const graph::AdjacencyLists<T>&, const UmapOptimiserParams<T>&,              \
        const graph::LocalRadii<T>*, std::uint64_t, unsigned, NegativeSampling);                                   \
    template core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam_parallel<T>(                        \
        std::vector<std::vector<T>>&, graph::AdjacencyLists<T>&&, const UmapOptimiserParams<T>&,                   \
        const graph::LocalRadii<T>*, std::uint64_t, unsigned, NegativeSampling);
// Instantiates PowTable and both overloads for float and double.
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
