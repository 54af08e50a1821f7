/*
 * Holds the PaCMAP parameter defaults, the three-phase pair weights and two Adam optimisers that
 * share the same pair coefficients. Both optimisers copy the nested embedding into one point-major
 * array, with point i's coordinates starting at i·n_dim. Each epoch they compute weights, then a
 * step direction, then an Adam step, and at the end they copy the array back. pacmap_adam adds
 * each pair's force to both ends as it walks the lists. pacmap_adam_parallel first turns each list
 * into per-point partner lists, so each point's direction is summed on its own from the old layout
 * and written to a second buffer. One AdamState holds every coordinate's moments and the bias
 * powers, which advance once per epoch after the step.
 */
#include "embed/pacmap_optimiser.h"

#include <cmath>

#include "core/fault.h"
#include "core/parallel.h"
#include "embed/vertex_rng.h"

namespace quorvex::embed {

template <class T>
PacmapOptimiserParams<T> pacmap_optimiser_params_new(std::optional<std::size_t> n_epochs, std::optional<T> lr,
                                                     std::optional<T> beta1, std::optional<T> beta2,
                                                     std::optional<T> eps, std::optional<std::size_t> phase1_end,
                                                     std::optional<std::size_t> phase2_end) {
    PacmapOptimiserParams<T> p;
    // Each absent value keeps the struct's default.
    if (n_epochs) p.n_epochs = *n_epochs;
    if (lr) p.lr = *lr;
    if (beta1) p.beta1 = *beta1;
    if (beta2) p.beta2 = *beta2;
    if (eps) p.eps = *eps;
    if (phase1_end) p.phase1_end = *phase1_end;
    if (phase2_end) p.phase2_end = *phase2_end;
    return p;
}

template <class T>
PacmapWeights<T> pacmap_phase_weights(std::size_t t, std::size_t phase1_end, std::size_t phase2_end) {
    // t is 1-based; t = 0 would wrap e to the largest size_t and select the last phase.
    const std::size_t e = t - 1;
    if (e < phase1_end) {
        // With phase1_end 100: t = 1 gives f = 0 and w_mn 1000, t = 51 gives 501.5, t = 100 gives
        // about 12.97, and 3 is reached only in phase 2. A phase1_end of 0 never enters this
        // branch, so the division cannot be by zero.
        const double f = static_cast<double>(e) / static_cast<double>(phase1_end);
        return {T(2), static_cast<T>(3.0 * f + 1000.0 * (1.0 - f)), T(1)};
    }
    if (e < phase2_end) return {T(3), T(3), T(1)};
    // A w_mn of 0 is the signal both optimisers test to skip the mid-near list altogether.
    return {T(1), T(0), T(1)};
}

PacmapAdjacency pacmap_adjacency(const std::vector<PacmapPair>& pairs, std::size_t n) {
    PacmapAdjacency adj(n);
    for (const PacmapPair& p : pairs) {
        // Bounds are checked before indexing; a duplicated pair is entered twice at each end.
        QV_CHECK(p.i < n && p.j < n, "a PaCMAP pair names a point outside the embedding");
        adj[p.i].push_back(p.j);
        adj[p.j].push_back(p.i);
    }
    return adj;
}

namespace {

// s + 1 for the squared distance s of points a and b; diff receives y_a - y_b.
template <class T>
inline T pair_d(const T* ya, const T* yb, std::size_t n_dim, T* diff) {
    // Returns 1 plus the squared distance, the d every coefficient takes, while leaving y_a - y_b
    // in diff for the caller to scale.
    T s = T(0);
    for (std::size_t k = 0; k < n_dim; ++k) {
        diff[k] = ya[k] - yb[k];
        s += diff[k] * diff[k];
    }
    return s + T(1);
}

template <class T>
std::vector<T> flatten(const std::vector<std::vector<T>>& embedding, std::size_t n_dim) {
    std::vector<T> y(embedding.size() * n_dim);
    for (std::size_t i = 0; i < embedding.size(); ++i) {
        // n_dim comes from point 0, so any point of a different length is a fault rather than a
        // misread.
        QV_CHECK(embedding[i].size() == n_dim, "a point of the embedding has the wrong number of coordinates");
        for (std::size_t k = 0; k < n_dim; ++k) y[i * n_dim + k] = embedding[i][k];
    }
    return y;
}

template <class T>
void unflatten(const std::vector<T>& y, std::size_t n_dim, std::vector<std::vector<T>>& embedding) {
    for (std::size_t i = 0; i < embedding.size(); ++i)
        for (std::size_t k = 0; k < n_dim; ++k) embedding[i][k] = y[i * n_dim + k];
}

// The Adam moments and the running powers of beta1 and beta2.
template <class T>
struct AdamState {
    // m and v hold one entry per flattened coordinate; beta1_t and beta2_t hold beta^t for the
    // current epoch, starting at t = 1.
    std::vector<T> m, v;
    T beta1_t, beta2_t;
    AdamState(std::size_t size, T b1, T b2) : m(size, T(0)), v(size, T(0)), beta1_t(b1), beta2_t(b2) {}

    // The scalars of the current step.
    struct Rates {
        T rate, eps_hat, keep1, keep2;
    };
    Rates rates(const PacmapOptimiserParams<T>& p) const {
        // Bias correction is folded into the rate and eps: with lr 0.01, betas 0.9 and 0.999 at t
        // = 1, root = sqrt(0.001) ≈ 0.0316 and the rate is 0.01 · 0.0316 / 0.1 ≈ 0.00316.
        const T root = std::sqrt(T(1) - beta2_t);
        return {p.lr * root / (T(1) - beta1_t), p.eps * root, T(1) - p.beta1, T(1) - p.beta2};
    }
    // Coordinate k with gradient g: returns its new value.
    T step_at(std::size_t k, T y_old, T g, const Rates& r) {
        // m + (g - m)(1 - beta1) equals beta1·m + (1 - beta1)·g; v is updated the same way with
        // g².
        m[k] += (g - m[k]) * r.keep1;
        v[k] += (g * g - v[k]) * r.keep2;
        // The step adds because g already points where the point should move: attraction subtracts
        // c·(y_i - y_j).
        return y_old + m[k] * r.rate / (std::sqrt(v[k]) + r.eps_hat);
    }
    void step(std::vector<T>& y, const std::vector<T>& g, const PacmapOptimiserParams<T>& p) {
        // Rates are computed once per call, so every coordinate in an epoch shares the same
        // scalars.
        const Rates r = rates(p);
        for (std::size_t k = 0; k < y.size(); ++k) y[k] = step_at(k, y[k], g[k], r);
    }
    void advance(const PacmapOptimiserParams<T>& p) {
        // Called after the epoch's step, so epoch t always uses beta^t.
        beta1_t *= p.beta1;
        beta2_t *= p.beta2;
    }
};

// The serial optimiser's bounds check, with the same message as pacmap_adjacency.
void check_pairs(const std::vector<PacmapPair>& pairs, std::size_t n) {
    for (const PacmapPair& p : pairs)
        QV_CHECK(p.i < n && p.j < n, "a PaCMAP pair names a point outside the embedding");
}

}  // namespace

template <class T>
void pacmap_gradient_point(std::size_t i, std::size_t n_dim, const std::vector<T>& y, const PacmapAdjacency& near,
                           const PacmapAdjacency& mid_near, const PacmapAdjacency& further,
                           const PacmapWeights<T>& w, T* out) {
    // The output is accumulated into, so it must start at zero.
    for (std::size_t k = 0; k < n_dim; ++k) out[k] = T(0);
    std::vector<T> diff(n_dim);
    const T* yi = y.data() + i * n_dim;
    // Each pair appears in both endpoints' lists, so point i feels every pair it is in, as in the
    // serial optimiser.
    for (std::size_t j : near[i]) {
        const T c = pacmap_near_coefficient(pair_d(yi, y.data() + j * n_dim, n_dim, diff.data()), w.w_nb);
        for (std::size_t k = 0; k < n_dim; ++k) out[k] -= c * diff[k];
    }
    // In the last phase w_mn is 0, and the whole mid-near walk is skipped.
    if (w.w_mn > T(0)) {
        for (std::size_t j : mid_near[i]) {
            const T c = pacmap_mid_near_coefficient(pair_d(yi, y.data() + j * n_dim, n_dim, diff.data()), w.w_mn);
            for (std::size_t k = 0; k < n_dim; ++k) out[k] -= c * diff[k];
        }
    }
    for (std::size_t j : further[i]) {
        const T c = pacmap_further_coefficient(pair_d(yi, y.data() + j * n_dim, n_dim, diff.data()), w.w_fp);
        // Further pairs push apart, so their term is added where the near terms subtract.
        for (std::size_t k = 0; k < n_dim; ++k) out[k] += c * diff[k];
    }
}

template <class T>
core::Result<core::Unit, core::EmbeddingError> pacmap_adam(std::vector<std::vector<T>>& embedding,
                                                           const PacmapPairs& pairs,
                                                           const PacmapOptimiserParams<T>& params, unsigned verbose) {
    // An empty embedding is rejected before embedding[0] is read for n_dim.
    if (embedding.empty()) return core::make_err(core::EmbeddingError::of(core::EmbeddingError::Kind::EmptyData));
    const std::size_t n = embedding.size();
    const std::size_t n_dim = embedding[0].size();
    check_pairs(pairs.near, n);
    check_pairs(pairs.mid_near, n);
    check_pairs(pairs.further, n);
    std::vector<T> y = flatten(embedding, n_dim);
    AdamState<T> adam(y.size(), params.beta1, params.beta2);
    std::vector<T> diff(n_dim);
    for (std::size_t t = 1; t <= params.n_epochs; ++t) {
        const PacmapWeights<T> w = pacmap_phase_weights<T>(t, params.phase1_end, params.phase2_end);
        // A fresh zeroed gradient each epoch, because every pair adds into it.
        std::vector<T> g(y.size(), T(0));
        // diff is y_i - y_j, so attraction moves i by -f and j by +f; repulsion swaps the signs.
        auto apply = [&](const std::vector<PacmapPair>& list, auto coefficient, T weight, bool attract) {
            for (const PacmapPair& p : list) {
                T* gi = g.data() + p.i * n_dim;
                T* gj = g.data() + p.j * n_dim;
                const T c = coefficient(pair_d(y.data() + p.i * n_dim, y.data() + p.j * n_dim, n_dim, diff.data()),
                                        weight);
                for (std::size_t k = 0; k < n_dim; ++k) {
                    const T f = c * diff[k];
                    if (attract) {
                        gi[k] -= f;
                        gj[k] += f;
                    } else {
                        gi[k] += f;
                        gj[k] -= f;
                    }
                }
            }
        };
        apply(pairs.near, pacmap_near_coefficient<T>, w.w_nb, true);
        // The mid-near list is skipped under the same w_mn test as in pacmap_gradient_point.
        if (w.w_mn > T(0)) apply(pairs.mid_near, pacmap_mid_near_coefficient<T>, w.w_mn, true);
        apply(pairs.further, pacmap_further_coefficient<T>, w.w_fp, false);
        // Step, then report, then advance: the step must use this epoch's bias powers.
        adam.step(y, g, params);
        report_epoch(t, params.n_epochs, verbose);
        adam.advance(params);
    }
    unflatten(y, n_dim, embedding);
    return core::Unit{};
}

template <class T>
core::Result<core::Unit, core::EmbeddingError> pacmap_adam_parallel(std::vector<std::vector<T>>& embedding,
                                                                    PacmapPairs pairs,
                                                                    const PacmapOptimiserParams<T>& params,
                                                                    unsigned verbose) {
    // An empty embedding is rejected before embedding[0] is read.
    if (embedding.empty()) return core::make_err(core::EmbeddingError::of(core::EmbeddingError::Kind::EmptyData));
    const std::size_t n = embedding.size();
    const std::size_t n_dim = embedding[0].size();
    const PacmapAdjacency near = pacmap_adjacency(pairs.near, n);
    const PacmapAdjacency mid_near = pacmap_adjacency(pairs.mid_near, n);
    const PacmapAdjacency further = pacmap_adjacency(pairs.further, n);
    // The per-point lists now hold every pair, so the flat lists are released.
    pairs = PacmapPairs{};
    std::vector<T> y = flatten(embedding, n_dim);
    // The second buffer keeps every gradient in an epoch reading the unchanged old layout.
    std::vector<T> y_next(y.size());
    AdamState<T> adam(y.size(), params.beta1, params.beta2);
    for (std::size_t t = 1; t <= params.n_epochs; ++t) {
        const PacmapWeights<T> w = pacmap_phase_weights<T>(t, params.phase1_end, params.phase2_end);
        // Rates are taken once, outside the parallel loop; inside, step_at writes m, v and y_next
        // only at slot i·n_dim + k, which belongs to point i alone.
        const typename AdamState<T>::Rates rates = adam.rates(params);
        // gradient and step of each point in one loop: the new coordinates go
        // to y_next, so every gradient still reads the epoch's old layout
        core::parallel_chunks(n, 256, [&](std::size_t, std::size_t lo, std::size_t hi) {
            // One scratch gradient per chunk, reused for each of its points.
            std::vector<T> g(n_dim);
            for (std::size_t i = lo; i < hi; ++i) {
                pacmap_gradient_point(i, n_dim, y, near, mid_near, further, w, g.data());
                for (std::size_t k = 0; k < n_dim; ++k) {
                    const std::size_t at = i * n_dim + k;
                    y_next[at] = adam.step_at(at, y[at], g[k], rates);
                }
            }
        });
        // Swapping makes the new layout current; the old buffer's values are overwritten point by
        // point in the next epoch.
        y.swap(y_next);
        report_epoch(t, params.n_epochs, verbose);
        adam.advance(params);
    }
    unflatten(y, n_dim, embedding);
    return core::Unit{};
}

// The templates are defined here, so only float and double can be linked against.
#define QV_INSTANTIATE(T)                                                                                         \
    template PacmapOptimiserParams<T> pacmap_optimiser_params_new<T>(                                            \
        std::optional<std::size_t>, std::optional<T>, std::optional<T>, std::optional<T>, std::optional<T>,      \
        std::optional<std::size_t>, std::optional<std::size_t>);                                                 \
    template PacmapWeights<T> pacmap_phase_weights<T>(std::size_t, std::size_t, std::size_t);                   \
    template void pacmap_gradient_point<T>(std::size_t, std::size_t, const std::vector<T>&,                     \
                                           const PacmapAdjacency&, const PacmapAdjacency&,                       \
                                           const PacmapAdjacency&, const PacmapWeights<T>&, T*);                 \
    template core::Result<core::Unit, core::EmbeddingError> pacmap_adam<T>(                                      \
        std::vector<std::vector<T>>&, const PacmapPairs&, const PacmapOptimiserParams<T>&, unsigned);           \
    template core::Result<core::Unit, core::EmbeddingError> pacmap_adam_parallel<T>(                             \
        std::vector<std::vector<T>>&, PacmapPairs, const PacmapOptimiserParams<T>&, unsigned);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
