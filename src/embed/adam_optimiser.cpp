/*
 * Runs the UMAP layout optimisation with Adam updates by handing a per-coordinate step object to
 * the shared sequential edge loop. AdamStep keeps first and second moment arrays indexed by flat
 * coordinate, plus running powers of beta1 and beta2 for bias correction. Scale and offset are
 * fixed per epoch from p1 and p2, so begin_epoch must precede an epoch's moves and end_epoch must
 * follow them. Attraction gradients pass through unchanged; pull moves the head by g and the tail
 * by -g, and push moves only the head.
 */
#include "embed/adam_optimiser.h"

#include <cmath>

#include "embed/sequential_edges.h"

namespace quorvex::embed {

namespace {

// Every gradient component feeds the per-coordinate Adam moments, and the
// coordinate moves at once by the bias-corrected step of the epoch.
template <class T>
struct AdamStep {
    const UmapOptimiserParams<T>& params;
    std::vector<T> m1, m2;
    T one_m_beta1, one_m_beta2;
    T p1, p2;  // beta1^epoch, beta2^epoch
    T scale = T(0), offset = T(0);

    // p1 and p2 start at beta1 and beta2, so the first epoch uses the first powers, as Adam's bias
    // correction at step 1 does.
    AdamStep(const UmapOptimiserParams<T>& p, std::size_t n_values)
        : params(p),
          m1(n_values, T(0)),
          m2(n_values, T(0)),
          one_m_beta1(T(1) - p.beta1),
          one_m_beta2(T(1) - p.beta2),
          p1(p.beta1),
          p2(p.beta2) {}

    void begin_epoch(std::size_t epoch) {
        // Epoch counts from 1, so the learning rate decays linearly from its full value: with
        // n_epochs = 200 and lr = 1, epoch 1 gives 1 and epoch 101 gives 0.5. The Adam bias
        // corrections are folded in as sqrt(1 - beta2^t) / (1 - beta1^t).
        scale = ((T(1) - static_cast<T>(epoch - 1) / static_cast<T>(params.n_epochs)) * params.lr) *
                std::sqrt(T(1) - p2) / (T(1) - p1);
        // Scaling eps by sqrt(1 - p2) makes m1 * scale / (sqrt(m2) + offset) equal lr * m1_hat /
        // (sqrt(m2_hat) + eps) with the bias-corrected moments.
        offset = std::sqrt(T(1) - p2) * params.eps;
    }
    T attraction(T g) const { return g; }
    void move(T* y, std::size_t idx, T g) {
        // Exponential moving average written as m + (1 - beta) * (x - m).
        m2[idx] = (g * g - m2[idx]) * one_m_beta2 + m2[idx];
        m1[idx] = (g - m1[idx]) * one_m_beta1 + m1[idx];
        // The step is added, not subtracted, so g is taken as the direction to move along.
        y[idx] = (m1[idx] * scale) / (std::sqrt(m2[idx]) + offset) + y[idx];
    }
    void pull(T* y, std::size_t head, std::size_t tail, T g) {
        move(y, head, g);
        move(y, tail, -g);
    }
    void push(T* y, std::size_t head, T g) { move(y, head, g); }
    void end_epoch() {
        p1 = p1 * params.beta1;
        p2 = p2 * params.beta2;
    }
};

}  // namespace

template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam(std::vector<std::vector<T>>& embedding,
                                                                  const graph::AdjacencyLists<T>& graph,
                                                                  const UmapOptimiserParams<T>& params,
                                                                  const std::common_type_t<graph::LocalRadii<T>>* density,
                                                                  std::uint64_t seed, unsigned verbose) {
    // Sized from the first row, so every row is expected to have that many columns; an empty
    // embedding gives no moment storage.
    const std::size_t n_values = embedding.empty() ? 0 : embedding.size() * embedding[0].size();
    AdamStep<T> step(params, n_values);
    return optimise_sequential_edges(embedding, graph, params, density, seed, verbose, "Adam optimiser", step);
}

template core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam<float>(
    std::vector<std::vector<float>>&, const graph::AdjacencyLists<float>&, const UmapOptimiserParams<float>&,
    const graph::LocalRadii<float>*, std::uint64_t, unsigned);
template core::Result<core::Unit, core::EmbeddingError> optimise_umap_adam<double>(
    std::vector<std::vector<double>>&, const graph::AdjacencyLists<double>&, const UmapOptimiserParams<double>&,
    const graph::LocalRadii<double>*, std::uint64_t, unsigned);

}  // namespace quorvex::embed
