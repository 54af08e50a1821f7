/*
 * Embeds a dense n x n distance matrix in n_dim dimensions, by classical scaling or by stochastic
 * gradient descent on the stress. classic_mds squares and double-centres the distances and reads
 * coordinates off a randomised SVD. optimise_sgd_mds starts from that result unless given a
 * layout, rescales distances and layout, then each iteration draws fresh random pairs with
 * sample_mds_pairs and moves both ends of every pair toward its target distance.
 */
#include "diffusion/mds.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/dense_matrix.h"
#include "core/format.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/sampling.h"
#include "core/saturate.h"
#include "linalg/randomised_svd.h"

namespace quorvex::diffusion {

using core::EmbeddingError;

namespace {

EmbeddingError too_few_points(std::size_t n) {
    return EmbeddingError::invalid_input("MDS needs at least 2 points, got " + std::to_string(n) + ".");
}

std::string fixed(double x, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, x);
    return buf;
}

}  // namespace

// Example: n = 100 gives 2 · 100 · ln 100 ≈ 921.03, so about 921 pairs per iteration out of 4950
// distinct pairs.
std::size_t mds_pairs_per_iter(std::size_t n) {
    const double nd = static_cast<double>(n);
    return core::saturate_cast<std::size_t>(2.0 * nd * std::log(nd));
}

template <class T>
core::Result<std::vector<T>, EmbeddingError> classic_mds(const DistanceMatrix<T>& d, std::size_t n_dim,
                                                         std::uint64_t seed) {
    const std::size_t n = d.n;
    // The checks run in this order, so an empty matrix reports EmptyData before any size mismatch,
    // and a single point passes the square check before it is refused.
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    if (d.values.size() != n * n) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::MatrixNotSquare));
    if (n < 2) return core::make_err(too_few_points(n));
    {
        // The n x n centred matrix is the largest allocation here, so an impossible size becomes
        // an error before anything is allocated.
        auto ok = check_available_memory(static_cast<double>(n) * static_cast<double>(n) * sizeof(T),
                                         "Classic MDS of " + std::to_string(n) + " points would");
        if (!ok) return core::make_err(std::move(ok).error());
    }
    // B is symmetric: its column-major storage is the row-major square.
    std::vector<T> b(n * n);
    for (std::size_t e = 0; e < n * n; ++e) b[e] = d.values[e] * d.values[e];
    std::vector<T> col_mean(n), row_mean(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Sums start at -0.0, the exact additive identity, so a column of -0.0 entries keeps its
        // sign.
        T s = T(-0.0);
        for (std::size_t i = 0; i < n; ++i) s += b[i * n + j];
        col_mean[j] = s / static_cast<T>(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
        T s = T(-0.0);
        for (std::size_t j = 0; j < n; ++j) s += b[i * n + j];
        row_mean[i] = s / static_cast<T>(n);
    }
    T g = T(-0.0);
    for (std::size_t j = 0; j < n; ++j) g += col_mean[j];
    g /= static_cast<T>(n);
    // B(i, j) = -0.5 (D²(i, j) - col_mean(j) - row_mean(i) + g). Example with two points at
    // distance 2: D² = [[0, 4], [4, 0]], every mean is 2, so B = [[1, -1], [-1, 1]].
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            b[i * n + j] = T(-0.5) * (b[i * n + j] - col_mean[j] - row_mean[i] + g);
    // Stored as the row-major square; read as column-major it is B transposed,
    // which is B.
    const core::DenseMatrix<T> bm = core::DenseMatrix<T>::from_col_major(std::move(b), n, n);
    auto svd = linalg::randomised_svd(bm, n_dim, seed);
    if (!svd) return core::make_err(std::move(svd).error());
    const auto& f = svd.value();
    QV_CHECK(f.singular_values.size() >= n_dim && f.u.ncol() >= n_dim, "classic MDS: too few singular values");
    std::vector<T> y(n * n_dim, T(0));
    for (std::size_t k = 0; k < n_dim; ++k) {
        const T s = f.singular_values[k];
        // Zero or NaN singular values leave their column at 0. For the two-point B the top pair is
        // s = 2, u = ±(1, -1)/√2, giving coordinates ±1, distance 2 as in the input.
        if (!(s > T(0))) continue;
        const T root = std::sqrt(s);
        for (std::size_t i = 0; i < n; ++i) y[i * n_dim + k] = root * f.u(i, k);
    }
    return y;
}

core::Result<std::vector<std::pair<std::size_t, std::size_t>>, EmbeddingError> sample_mds_pairs(
    core::ChaCha12& rng, std::size_t n, std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // A zero count succeeds even for n < 2, since no pair has to be found.
    if (count == 0) return pairs;
    if (n < 2) return core::make_err(too_few_points(n));
    pairs.reserve(count);
    // With n ≥ 2 a draw is kept with probability 1 - 1/n ≥ 1/2, so the loop ends with probability
    // one. Pairs are ordered and may repeat.
    while (pairs.size() < count) {
        const auto a = static_cast<std::size_t>(core::uniform_index(rng, n));
        const auto b = static_cast<std::size_t>(core::uniform_index(rng, n));
        if (a != b) pairs.emplace_back(a, b);
    }
    return pairs;
}

template <class T>
core::Result<std::vector<T>, EmbeddingError> optimise_sgd_mds(DistanceMatrix<T>&& d_in, std::size_t n_dim,
                                                              const SgdMdsParams<T>& params,
                                                              std::optional<std::vector<T>> init,
                                                              std::uint64_t seed, std::uint64_t verbose) {
    // Taken into a local so the distance matrix is freed when this function returns, on every
    // path.
    DistanceMatrix<T> d = std::move(d_in);
    const std::size_t n = d.n;
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    if (d.values.size() != n * n) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::MatrixNotSquare));
    if (n < 2) return core::make_err(too_few_points(n));
    const bool talk = verbose == 1 || verbose == 2;
    core::ChaCha12 rng(seed);

    T d_max = T(0);
    for (T v : d.values)
        if (v > d_max) d_max = v;

    std::vector<T> y;
    if (init) {
        QV_CHECK(init->size() == n * n_dim, "SGD-MDS: the start layout has the wrong size");
        y = std::move(*init);
    } else {
        auto start = classic_mds(d, n_dim, seed);
        if (!start) return core::make_err(std::move(start).error());
        y = std::move(start).value();
    }
    // d_max is taken before this, so a classical start sees unscaled distances. Nonnegative
    // targets then lie in [0, 1], and the layout is set to unit root-mean-square coordinate, so
    // the rates act on a fixed scale.
    if (d_max > T(0))
        for (T& v : d.values) v /= d_max;
    {
        T ss = T(0);
        for (T v : y) ss += v * v;
        const T ms = ss / static_cast<T>(y.size());
        if (ms > T(0)) {
            const T root = std::sqrt(ms);
            for (T& v : y) v /= root;
        }
    }

    const std::size_t p = params.pairs_per_iter;
    const std::size_t t_iter = params.n_iter;
    const std::size_t all_pairs = n * (n - 1) / 2;
    // sqrt(all_pairs / p) enlarges the step for small batches. Example: n = 100, p = 921 gives ≈
    // 2.32, so the default rate 0.001 yields eta_max ≈ 0.00232 and eta_min ≈ 0.0000232.
    const T batch_scale = std::sqrt(T(1) / (static_cast<T>(p) / static_cast<T>(all_pairs)));
    const T eta_max = params.learning_rate * batch_scale;
    const T eta_min = params.learning_rate * T(0.01) * batch_scale;
    // eta_max / eta_min is always 100, so the rate falls from eta_max at t = 0 to eta_min at the
    // last iteration; 800 iterations give decay ≈ 0.00576.
    const T decay = t_iter > 1 ? std::log(eta_max / eta_min) / static_cast<T>(t_iter - 1) : T(0);
    if (talk)
        core::log_line("SGD-MDS: n=" + core::group_digits(n) + ", pairs_per_iter=" + core::group_digits(p) +
                       ", n_iter=" + core::group_digits(t_iter) + ", eta_max=" + fixed(eta_max, 6) +
                       ", eta_min=" + fixed(eta_min, 6) + ", batch_scale=" + fixed(batch_scale, 2));

    // Each parallel task writes only slot q of grad_store and stress, so the tasks share no
    // written state.
    std::vector<T> grad_store(p * n_dim);
    std::vector<T> stress(p);
    std::vector<T> g(n * n_dim);
    T prev = T(0);
    for (std::size_t t = 0; t < t_iter; ++t) {
        const T lr = eta_max * std::exp(-decay * static_cast<T>(t));
        auto drawn = sample_mds_pairs(rng, n, p);
        if (!drawn) return core::make_err(std::move(drawn).error());
        const auto& pairs = drawn.value();
        core::parallel_for(
            0, pairs.size(),
            [&](std::size_t q) {
                const std::size_t a = pairs[q].first, b = pairs[q].second;
                const T target = d.values[a * n + b];
                T sq = T(0);
                for (std::size_t k = 0; k < n_dim; ++k) {
                    const T diff = y[a * n_dim + k] - y[b * n_dim + k];
                    sq += diff * diff;
                }
                const T dist = std::sqrt(sq);
                const T bh = dist > T(1e-10) ? dist : T(1e-10);
                // d/dy_a (target - dist)² = -2 (target - dist)(y_a - y_b) / dist; y_b receives the
                // negative of the same vector.
                const T coef = T(-2) * (target - bh) / bh;
                for (std::size_t k = 0; k < n_dim; ++k)
                    grad_store[q * n_dim + k] = coef * (y[a * n_dim + k] - y[b * n_dim + k]);
                stress[q] = (target - bh) * (target - bh);
            },
            256);
        // Summed serially in pair order, so the result does not depend on how pairs were split
        // among threads, and no position moves before every pair has read the old layout.
        std::fill(g.begin(), g.end(), T(0));
        T s = T(0);
        for (std::size_t q = 0; q < pairs.size(); ++q) {
            const std::size_t a = pairs[q].first, b = pairs[q].second;
            for (std::size_t k = 0; k < n_dim; ++k) {
                g[a * n_dim + k] += grad_store[q * n_dim + k];
                g[b * n_dim + k] -= grad_store[q * n_dim + k];
            }
            s += stress[q];
        }
        for (std::size_t e = 0; e < y.size(); ++e) y[e] -= lr * g[e];
        const T mean = s / static_cast<T>(p);
        if (talk && t % 100 == 0)
            core::log_line(" Iter " + core::group_digits(t) + ": stress=" + fixed(mean, 6) + ", lr=" + fixed(lr, 6));
        if (t > 0) {
            // The 1e-10 keeps prev = 0 from dividing by zero; stopping is allowed only from
            // iteration 51 on.
            const T rel = std::fabs((mean - prev) / (prev + T(1e-10)));
            if (rel < T(1e-6) && t >= 51) {
                if (talk)
                    core::log_line(" Converged at iteration " + std::to_string(t) +
                                   " (rel_change=" + core::format_scientific(static_cast<double>(rel), 2) + ")");
                break;
            }
        }
        prev = mean;
    }
    // Back to the units of the input distances.
    if (d_max > T(0))
        for (T& v : y) v *= d_max;
    return y;
}

// The templates are defined only here, so float and double are the element types that link.
#define QV_INSTANTIATE(T)                                                                                         \
    template core::Result<std::vector<T>, EmbeddingError> classic_mds<T>(const DistanceMatrix<T>&, std::size_t,   \
                                                                         std::uint64_t);                          \
    template core::Result<std::vector<T>, EmbeddingError> optimise_sgd_mds<T>(                                    \
        DistanceMatrix<T>&&, std::size_t, const SgdMdsParams<T>&, std::optional<std::vector<T>>, std::uint64_t,   \
        std::uint64_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::diffusion
