/*
 * Lays out a weighted graph by edge sampling with Adam steps. optimise_node_embedding fills one
 * flat position buffer from the given start or uniform draws, takes the upper-triangle edges and
 * builds per-node incidence lists with schedules from node_edge_schedule. It hands a gather
 * callback to AdamEpochs. For each epoch and node, gather adds pulls for due edges and pushes for
 * negative samples into that node's gradient. Learning rates fall linearly, and the final
 * positions are copied back into rows.
 */
#include "evoc/node_embedding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/dense_matrix.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/random.h"
#include "distance/kernels.h"
#include "embed/adam_epochs.h"
#include "embed/edge_incidence.h"

namespace quorvex::evoc {

template <class T>
embed::EdgeSchedule<T> node_edge_schedule(const std::vector<T>& weights, T neg_sample_rate) {
    const std::size_t m = weights.size();
    // Starting from NaN makes the first weight the first maximum candidate. Later NaN weights fail
    // the comparison and are skipped; if every weight is NaN, the maximum stays NaN.
    T w_max = std::numeric_limits<T>::quiet_NaN();
    for (const T w : weights)
        if (std::isnan(w_max) || w > w_max) w_max = w;
    embed::EdgeSchedule<T> s;
    s.epochs_per_sample.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        // For example, weights 1, 0.5 and 0 give periods 1, 2 and 1e8. A NaN ratio also gets 1e8.
        const T r = weights[k] / w_max;
        s.epochs_per_sample[k] = r > T(0) ? T(1) / r : T(1e8);
    }
    s.epoch_of_next_sample = s.epochs_per_sample;
    // With neg_sample_rate 1 the factor is 1.5, so a period of 2 gives a negative period of 3.
    const T factor = T(1.5) / neg_sample_rate;
    s.epochs_per_negative_sample.resize(m);
    for (std::size_t k = 0; k < m; ++k) s.epochs_per_negative_sample[k] = s.epochs_per_sample[k] * factor;
    s.epoch_of_next_negative_sample = s.epochs_per_negative_sample;
    return s;
}

template <class T>
std::vector<std::vector<T>> optimise_node_embedding(const graph::AdjacencyLists<T>& graph, std::size_t dim,
                                                    const EmbeddingOptimiserParams<T>& params,
                                                    const std::vector<std::vector<T>>* initial, std::uint64_t seed,
                                                    unsigned verbose) {
    const std::size_t n = graph.size();
    std::vector<std::vector<T>> rows;
    // An empty graph returns no rows before dim is checked.
    if (n == 0) return rows;
    QV_CHECK(dim >= 1, "node embedding: the dimension must be at least 1");

    std::vector<T> y(core::DenseMatrix<T>::checked_size(n, dim));
    if (initial) {
        QV_CHECK(initial->size() == n, "node embedding: the start has " + std::to_string(initial->size()) +
                                           " rows for " + std::to_string(n) + " nodes");
        for (std::size_t i = 0; i < n; ++i) {
            QV_CHECK((*initial)[i].size() == dim, "node embedding: start row " + std::to_string(i) + " has " +
                                                      std::to_string((*initial)[i].size()) + " values, expected " +
                                                      std::to_string(dim));
            std::copy((*initial)[i].begin(), (*initial)[i].end(), y.begin() + static_cast<std::ptrdiff_t>(i * dim));
        }
    } else {
        core::Xoshiro256pp rng(seed);
        for (T& v : y) v = static_cast<T>(core::u52(rng.next_u64()) * 0.5 - 0.25);
    }

    std::vector<embed::UndirectedEdge> edges;
    std::vector<T> weights;
    embed::upper_edges(graph, n, "node embedding", edges, weights);

    auto to_rows = [&]() {
        rows.assign(n, std::vector<T>(dim));
        for (std::size_t i = 0; i < n; ++i)
            std::copy(y.begin() + static_cast<std::ptrdiff_t>(i * dim),
                      y.begin() + static_cast<std::ptrdiff_t>((i + 1) * dim), rows[i].begin());
        // Moving rows out leaves it empty, which works because each path calls to_rows only once.
        return std::move(rows);
    };
    // Without edges, the start is returned unchanged.
    if (edges.empty()) return to_rows();

    const embed::IncidenceLists lists = embed::incidence_lists(n, edges);
    // each record carries its own copy of its edge's schedule
    embed::EdgeSchedule<T> due =
        embed::incidence_schedule(node_edge_schedule(weights, params.neg_sample_rate), lists);

    const std::size_t n_epochs = params.n_epochs;
    const embed::AdamBiasTables<T> bias = embed::adam_bias_tables(params.beta1, params.beta2, params.eps, n_epochs);
    std::vector<T> strength(n_epochs);
    // span is at least 1, so a single epoch does not divide by zero. Strength rises from 0.5 to
    // 1.5: with 51 epochs it is 0.5 at epoch 0, 1.0 at epoch 25 and 1.5 at epoch 50.
    const T span = static_cast<T>(std::max<std::size_t>(n_epochs, 2) - 1);
    for (std::size_t e = 0; e < n_epochs; ++e) strength[e] = static_cast<T>(e) / span + T(0.5);

    const T noise2 = params.noise_level * T(2);
    auto gather = [&](std::size_t e, std::size_t v, T* g, const T* pos, embed::ScheduleSlice<T>& due_v,
                      std::size_t first, core::Xoshiro256pp& rng, embed::DueBatch& batch) {
        // The epoch number, on the same scale as the schedule's due times.
        const T clock = static_cast<T>(e);
        const T rep4 = strength[e] * T(4);
        const T* yv = pos + v * dim;
        const auto negative = [&](std::size_t k) {
            if (k == v) return;
            const T* yk = pos + k * dim;
            const T a = distance::squared_euclidean(yv, yk, dim);
            // Pairs closer than distance 0.1 (squared 0.01), and NaN distances, give no push.
            if (!(a > T(0.01))) return;
            // Repulsion falls with distance: strength 1 at squared distance 4 gives c = 4 / (4 *
            // 2) = 0.5. Each component then passes through clip4.
            const T c = rep4 / (a * (T(0.25) * a + T(1)));
            for (std::size_t x = 0; x < dim; ++x) g[x] += embed::clip4(c * (yv[x] - yk[x]));
        };
        const auto attract = [&](std::size_t record) {
            const T* yo = pos + lists.records[record].other * dim;
            const T d2 = distance::squared_euclidean(yv, yo, dim);
            // Near-coincident pairs get no pull. The denominator 2 d2 - 0.5 d + 1 is positive for
            // every d.
            if (!(d2 >= T(1e-8))) return;
            const T d = std::sqrt(d2);
            // Noise level 0.5 (noise2 = 1) at d = 1 gives c = (-1 - 2) / 2.5 = -1.2.
            const T c = (-d * noise2 - T(2)) / (d2 * T(2) - T(0.5) * d + T(1));
            for (std::size_t x = 0; x < dim; ++x) g[x] += c * (yv[x] - yo[x]);
        };
        // Walks v's incidence records from offsets[v] to offsets[v + 1]. Each record's is_head
        // flag serves as the predicate alongside the two force lambdas.
        return batch.walk(lists.offsets[v], lists.offsets[v + 1], lists, due_v, first, clock, rng, n, pos, dim,
                          [](const embed::EdgeIncidence& inc) { return static_cast<bool>(inc.is_head); }, attract,
                          negative);
    };
    // AdamEpochs takes the positions and the schedule by move, with generators made per vertex
    // from seed.
    embed::AdamEpochs<T, decltype(gather)> epochs(dim, std::move(y), lists, std::move(due),
                                                  embed::vertex_rngs_new(seed, 0, n), params.beta1, params.beta2,
                                                  gather);

    std::vector<T> rates(n_epochs);
    // The rate decays linearly: lr 0.1 over 50 epochs gives 0.1 at epoch 0 and 0.002 at epoch 49.
    for (std::size_t e = 0; e < n_epochs; ++e) rates[e] = params.lr * (T(1) - static_cast<T>(e) / static_cast<T>(n_epochs));
    epochs.run(0, n_epochs, rates.data(), bias.scale.data(), bias.offset.data(), [&](std::size_t e) {
        if (verbose == 2 && ((e + 1) % 10 == 0 || e + 1 == n_epochs))
            core::log_line("   Embedding epoch " + std::to_string(e + 1) + "/" + std::to_string(n_epochs));
    });
    // The positions after the last epoch replace y before being copied to rows.
    y = epochs.positions(n_epochs);
    return to_rows();
}

#define QV_INSTANTIATE(T)                                                                                     \
    template embed::EdgeSchedule<T> node_edge_schedule<T>(const std::vector<T>&, T);                          \
    template std::vector<std::vector<T>> optimise_node_embedding<T>(                                          \
        const graph::AdjacencyLists<T>&, std::size_t, const EmbeddingOptimiserParams<T>&,                     \
        const std::vector<std::vector<T>>*, std::uint64_t, unsigned);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::evoc
