// Machinery shared by the UMAP optimisers: per-vertex generators and their
// uniform vertex draw, the edge list, the edge sampling schedule, the
// learning-rate decay, the power fast paths, the gradient clip and the
// epoch progress line.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/random.h"
#include "graph/adjacency.h"

namespace quorvex::embed {

// One Xoshiro256++ generator per index i in [first, last), seeded with
// seed + i (wrapping) through the SplitMix64 expansion.
std::vector<core::Xoshiro256pp> vertex_rngs_new(std::uint64_t seed, std::size_t first, std::size_t last);

// Uniform index in [0, n), n >= 1, by the widening-multiply method: for
// n < 2^32 one 32-bit draw times n (upper half), a second draw only when the
// lower half could carry; full 64-bit draws and a 128-bit product otherwise.
std::size_t uniform_index_wide(core::Xoshiro256pp& rng, std::size_t n);  // n >= 2^32
// inline: the layout epochs draw tens of millions of samples each
inline std::size_t uniform_index(core::Xoshiro256pp& rng, std::size_t n) {
    if (n > 0xFFFFFFFFULL) return uniform_index_wide(rng, n);
    const std::uint64_t range = n;
    const std::uint64_t m = static_cast<std::uint64_t>(rng.next_u32()) * range;
    std::uint64_t result = m >> 32;
    const std::uint32_t lo = static_cast<std::uint32_t>(m);
    const std::uint32_t neg = static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(range));
    if (lo > neg) {
        const std::uint64_t m2 = static_cast<std::uint64_t>(rng.next_u32()) * range;
        const std::uint32_t hi2 = static_cast<std::uint32_t>(m2 >> 32);
        if (static_cast<std::uint64_t>(lo) + hi2 > 0xFFFFFFFFULL) result += 1;
    }
    return static_cast<std::size_t>(result);
}

// A directed edge of the optimisers: head owns the adjacency list.
template <class T>
struct UmapEdge {
    std::size_t head;
    std::size_t tail;
    T weight;
};

// Edges in the order vertex 0 .. n-1, within a vertex in list order.
template <class T>
std::vector<UmapEdge<T>> edge_list_from_adjacency(const graph::AdjacencyLists<T>& graph);

// Number of negative samples due at clock t for a record whose next negative
// sample is at `next_negative`, one every `per_negative` epochs (0 when
// negative, NaN or too large to count).
template <class T>
std::size_t negative_sample_count(T next_negative, T per_negative, T t) {
    const T v = std::floor((t - next_negative) / per_negative);
    if (!(v > T(0))) return 0;
    if (static_cast<double>(v) >= 18446744073709551616.0) return 0;
    return static_cast<std::size_t>(v);
}

// When each edge is next sampled, and its negative samples.
template <class T>
struct EdgeSchedule {
    std::vector<T> epochs_per_sample;
    std::vector<T> epoch_of_next_sample;
    std::vector<T> epochs_per_negative_sample;
    std::vector<T> epoch_of_next_negative_sample;

    std::size_t size() const { return epochs_per_sample.size(); }
    // Edge k is due in the epoch with clock t (t = epoch - 1, 1-based epochs).
    bool due(std::size_t k, T t) const { return epoch_of_next_sample[k] <= t; }
    // Advances the positive schedule of edge k after it was processed.
    void advance(std::size_t k) { epoch_of_next_sample[k] += epochs_per_sample[k]; }
    // Number of negative samples of edge k at clock t (0 when negative, NaN
    // or too large to count).
    std::size_t negative_samples(std::size_t k, T t) const;
    // Advances the negative schedule of edge k after n_neg samples.
    void advance_negative(std::size_t k, std::size_t n_neg) {
        epoch_of_next_negative_sample[k] =
            static_cast<T>(n_neg) * epochs_per_negative_sample[k] + epoch_of_next_negative_sample[k];
    }
};

// epochs_per_sample = 1 / (w / w_max) (1e8 when that ratio is not positive),
// negatives every epochs_per_sample / neg_sample_rate epochs.
template <class T>
EdgeSchedule<T> edge_schedule_new(const std::vector<T>& weights, std::size_t neg_sample_rate);

template <class T>
EdgeSchedule<T> edge_schedule_from_edges(const std::vector<UmapEdge<T>>& edges, std::size_t neg_sample_rate);

// Learning rate of epoch e (1-based): (1 - (e - 1) / n_epochs) * lr.
template <class T>
T decayed_learning_rate(T lr, std::size_t epoch, std::size_t n_epochs) {
    return (T(1) - static_cast<T>(epoch - 1) / static_cast<T>(n_epochs)) * lr;
}

// decayed_learning_rate for e = 1 .. n_epochs, at index e - 1.
template <class T>
std::vector<T> learning_rate_table(T lr, std::size_t n_epochs);

// max(x, -4) then min(., 4); NaN gives -4.
template <class T>
inline T clip4(T x) {
    if (!(x > T(-4))) return T(-4);
    return x < T(4) ? x : T(4);
}

// The repulsion coefficient of a negative sample between rows x and y of
// n_dim values: with d2 their squared distance plus 0.001,
// clip4(two_gamma_b / (d2 (a d2^b + 1))); `pow_b(d2)` gives d2^b.
template <class T, class PowB>
T negative_coefficient(const T* x, const T* y, std::size_t n_dim, T a, T two_gamma_b, const PowB& pow_b) {
    T d2 = T(0);
    for (std::size_t d = 0; d < n_dim; ++d) {
        const T diff = x[d] - y[d];
        d2 += diff * diff;
    }
    d2 += T(0.001);
    const T p = pow_b(d2);
    return clip4(two_gamma_b / (d2 * (a * p + T(1))));
}

// x^b with the fast paths b = 1 and b = 0.5 (tested in T with tolerance 1e-10).
template <class T>
struct PowB {
    T b;
    bool is_one;
    bool is_half;
    explicit PowB(T b_)
        : b(b_), is_one(std::fabs(b_ - T(1)) < T(1e-10)), is_half(std::fabs(b_ - T(0.5)) < T(1e-10)) {}
    T operator()(T x) const {
        if (is_one) return x;
        if (is_half) return std::sqrt(x);
        return std::pow(x, b);
    }
};

// " Completed epoch e/n_epochs" at verbose 1 or 2, every 50 epochs and at the last.
void report_epoch(std::size_t epoch, std::size_t n_epochs, unsigned verbose);

}  // namespace quorvex::embed
