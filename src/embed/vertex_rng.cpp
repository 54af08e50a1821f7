/*
 * Holds the out-of-line helpers of the optimisers: per-index generators, the 64-bit branch of the
 * uniform index draw, adjacency-to-edge flattening, the sampling schedule, the learning-rate table
 * and the epoch progress line. edge_schedule_from_edges only gathers the weights and passes them
 * to edge_schedule_new, so equal weights give equal schedules. The templates are defined here and
 * instantiated below for float and double only.
 */
#include "embed/vertex_rng.h"

#include "core/log.h"

namespace quorvex::embed {

// Element k belongs to index first + k and is seeded with seed + first + k, wrapping modulo 2^64.
// An empty or reversed range gives an empty vector, and the guard keeps last - first from
// underflowing in reserve.
std::vector<core::Xoshiro256pp> vertex_rngs_new(std::uint64_t seed, std::size_t first, std::size_t last) {
    std::vector<core::Xoshiro256pp> rngs;
    if (last > first) rngs.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) rngs.emplace_back(seed + static_cast<std::uint64_t>(i));
    return rngs;
}

// The high 64 bits of the 128-bit product of a draw and n lie in [0, n). Since 0 - range wraps to
// 2^64 - n, a second draw is taken only when lo lies within n of 2^64. That is the only case where
// adding the high half of a second product, always below n, can carry; the wrapped test lo + hi2 <
// lo detects the carry.
std::size_t uniform_index_wide(core::Xoshiro256pp& rng, std::size_t n) {
    const std::uint64_t range = n;
    const unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * range;
    std::uint64_t result = static_cast<std::uint64_t>(m >> 64);
    const std::uint64_t lo = static_cast<std::uint64_t>(m);
    if (lo > 0 - range) {
        const unsigned __int128 m2 = static_cast<unsigned __int128>(rng.next_u64()) * range;
        const std::uint64_t hi2 = static_cast<std::uint64_t>(m2 >> 64);
        if (lo + hi2 < lo) result += 1;
    }
    return static_cast<std::size_t>(result);
}

// Counting every list first lets one reserve cover the whole output, so push_back never
// reallocates.
template <class T>
std::vector<UmapEdge<T>> edge_list_from_adjacency(const graph::AdjacencyLists<T>& graph) {
    std::size_t total = 0;
    for (const auto& list : graph) total += list.size();
    std::vector<UmapEdge<T>> edges;
    edges.reserve(total);
    for (std::size_t i = 0; i < graph.size(); ++i)
        for (const auto& [j, w] : graph[i]) edges.push_back(UmapEdge<T>{i, j, w});
    return edges;
}

template <class T>
std::size_t EdgeSchedule<T>::negative_samples(std::size_t k, T t) const {
    return negative_sample_count(epoch_of_next_negative_sample[k], epochs_per_negative_sample[k], t);
}

// Example: weights {1, 0.5, 0.25} with rate 5 give sample periods {1, 2, 4} and negative periods
// {0.2, 0.4, 0.8}. When every weight is 0, w_max stays 0 and 0 / 0 is NaN, which fails r > 0, so
// each period becomes 1e8.
template <class T>
EdgeSchedule<T> edge_schedule_new(const std::vector<T>& weights, std::size_t neg_sample_rate) {
    const std::size_t m = weights.size();
    T w_max = T(0);
    for (const T w : weights)
        if (w > w_max) w_max = w;
    EdgeSchedule<T> s;
    s.epochs_per_sample.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        const T r = weights[k] / w_max;
        s.epochs_per_sample[k] = r > T(0) ? T(1) / r : T(1e8);
    }
    // Each edge's first sample falls one full period after clock 0, and the same holds for its
    // negatives.
    s.epoch_of_next_sample = s.epochs_per_sample;
    const T rate = static_cast<T>(neg_sample_rate);
    s.epochs_per_negative_sample.resize(m);
    for (std::size_t k = 0; k < m; ++k) s.epochs_per_negative_sample[k] = s.epochs_per_sample[k] / rate;
    s.epoch_of_next_negative_sample = s.epochs_per_negative_sample;
    return s;
}

template <class T>
EdgeSchedule<T> edge_schedule_from_edges(const std::vector<UmapEdge<T>>& edges, std::size_t neg_sample_rate) {
    std::vector<T> w(edges.size());
    for (std::size_t k = 0; k < edges.size(); ++k) w[k] = edges[k].weight;
    return edge_schedule_new(w, neg_sample_rate);
}

// Example: lr 1 over 4 epochs gives {1, 0.75, 0.5, 0.25}; 0 epochs give an empty table.
template <class T>
std::vector<T> learning_rate_table(T lr, std::size_t n_epochs) {
    std::vector<T> table(n_epochs);
    for (std::size_t m = 0; m < n_epochs; ++m)
        table[m] = (T(1) - static_cast<T>(m) / static_cast<T>(n_epochs)) * lr;
    return table;
}

// Example: with 120 epochs the line appears at epochs 50, 100 and 120.
void report_epoch(std::size_t epoch, std::size_t n_epochs, unsigned verbose) {
    if (verbose != 1 && verbose != 2) return;
    if (epoch % 50 != 0 && epoch != n_epochs) return;
    core::log_line(" Completed epoch " + std::to_string(epoch) + "/" + std::to_string(n_epochs));
}

template struct EdgeSchedule<float>;
template struct EdgeSchedule<double>;
template std::vector<UmapEdge<float>> edge_list_from_adjacency<float>(const graph::AdjacencyLists<float>&);
template std::vector<UmapEdge<double>> edge_list_from_adjacency<double>(const graph::AdjacencyLists<double>&);
template EdgeSchedule<float> edge_schedule_new<float>(const std::vector<float>&, std::size_t);
template EdgeSchedule<double> edge_schedule_new<double>(const std::vector<double>&, std::size_t);
template EdgeSchedule<float> edge_schedule_from_edges<float>(const std::vector<UmapEdge<float>>&, std::size_t);
template EdgeSchedule<double> edge_schedule_from_edges<double>(const std::vector<UmapEdge<double>>&, std::size_t);
template std::vector<float> learning_rate_table<float>(float, std::size_t);
template std::vector<double> learning_rate_table<double>(double, std::size_t);

}  // namespace quorvex::embed
