/*
 * Computes the per-epoch densMAP statistics. finish_density_epoch turns the state's
 * squared-distance and kernel sums into embedding log radii through graph::log_radii. It then
 * compares them with the original radii through a mean, a standard deviation and a covariance, and
 * writes per-point weights and an epoch coefficient into DensityState. If the spread is not finite
 * and positive, it zeroes the coefficient and returns false, leaving the weights as they were.
 */
#include "embed/density_term.h"

#include <algorithm>
#include <utility>

namespace quorvex::embed {

namespace {
constexpr std::size_t kStatsChunk = 8192;
}

template <class T>
RadiiCorrelation<T> radii_correlation_stats(const std::vector<T>& embedding, const std::vector<T>& original,
                                            T var_shift) {
    const std::size_t n = embedding.size();
    // Sums in double; -0.0 is the exact additive identity, so empty chunks change nothing.
    const double total = core::parallel_fold(
        n, kStatsChunk, -0.0,
        [&](std::size_t lo, std::size_t hi) {
            double s = 0.0;
            for (std::size_t i = lo; i < hi; ++i) s += static_cast<double>(embedding[i]);
            return s;
        },
        [](double acc, double part) { return acc + part; });
    // Dividing by at least 1 makes an empty embedding give mean 0 instead of NaN.
    const double mean = total / static_cast<double>(std::max<std::size_t>(n, 1));

    // The covariance covers only entries present in both vectors, while the mean and the divisor
    // use all n.
    const std::size_t m = std::min(n, original.size());
    using Pair = std::pair<double, double>;
    const Pair sums = core::parallel_fold(
        m, kStatsChunk, Pair{0.0, 0.0},
        [&](std::size_t lo, std::size_t hi) {
            Pair p{0.0, 0.0};
            for (std::size_t i = lo; i < hi; ++i) {
                const double c = static_cast<double>(embedding[i]) - mean;
                p.first += c * c;
                // The original values are left uncentred: when m == n, the centred embedding
                // values sum to zero, so this still gives the covariance sum.
                p.second += c * static_cast<double>(original[i]);
            }
            return p;
        },
        [](Pair acc, Pair part) { return Pair{acc.first + part.first, acc.second + part.second}; });
    // Sample divisor n - 1, with 1 for n <= 1: embedding {1, 3} has mean 2, squared deviations
    // summing to 2, and variance 2.
    const double s = static_cast<double>(n > 1 ? n - 1 : 1);
    RadiiCorrelation<T> r;
    r.mean = static_cast<T>(mean);
    // var_shift is added to the variance before the square root.
    r.std = static_cast<T>(std::sqrt(static_cast<double>(var_shift) + sums.first / s));
    r.cov = static_cast<T>(sums.second / s);
    return r;
}

template <class T>
bool finish_density_epoch(const graph::LocalRadii<T>& radii, DensityState<T>& state) {
    graph::log_radii(state.embedding_log_radii, state.sq_dist_sums, state.q_sums);
    const RadiiCorrelation<T> st = radii_correlation_stats(state.embedding_log_radii, radii.radii, radii.var_shift);
    if (!(std::isfinite(st.std) && st.std > T(0))) {
        state.epoch_coefficient = T(0);
        return false;
    }
    const std::size_t len = std::min({state.embedding_log_radii.size(), radii.radii.size(),
                                      state.density_weights.size()});
    // Dividing by the variance scales the centred log radius by cov / std^2.
    const T inv = T(1) / (st.std * st.std);
    core::parallel_for(
        0, len,
        [&](std::size_t i) {
            state.density_weights[i] = radii.radii[i] - ((state.embedding_log_radii[i] - st.mean) * st.cov) * inv;
        },
        4096);
    const std::size_t n = state.embedding_log_radii.size();
    const T denom = static_cast<T>(n > 1 ? n - 1 : 1);
    // The divisor reuses the n - 1 rule from the statistics.
    state.epoch_coefficient = radii.lambda * radii.total_weight / (st.std * denom);
    return true;
}

#define QV_INSTANTIATE(T)                                                                                        \
    template RadiiCorrelation<T> radii_correlation_stats<T>(const std::vector<T>&, const std::vector<T>&, T);    \
    template bool finish_density_epoch<T>(const graph::LocalRadii<T>&, DensityState<T>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
