// The epoch machinery shared by the Barnes-Hut and FFT t-SNE optimisers:
// positions copy, attraction (with the den-SNE pass when active), the
// gains-and-momentum step with its length cap and the DREAMS pull,
// re-centring and the progress line. Each optimiser supplies only its
// repulsion.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "embed/densne_term.h"
#include "embed/dreams.h"
#include "embed/init_random_pca.h"
#include "embed/tsne_params.h"
#include "graph/adjacency.h"
#include "graph/coo_matrix.h"
#include "core/parallel.h"
#include "graph/local_radii.h"

namespace quorvex::embed {

// Scalars of the step rule for one epoch.
template <class T>
struct TsneStepScalars {
    T lr;
    T momentum;
    T min_gain;
    T max_step;
    bool dreams = false;
    T s = T(0), c1 = T(1), c2 = T(0);  // DREAMS: reference scale and weights
};

// The step rule for one point, coordinate by coordinate: gains, velocity,
// move; then the step cap and the DREAMS pull (`ref` is the point's centred
// reference, read only when scalars.dreams is set).
template <class T>
inline void tsne_update_point(T* row, T* velocity, T* gains, const T* y_old, const T* grad,
                              const TsneStepScalars<T>& sc, const T* ref) {
    for (int d = 0; d < 2; ++d) {
        const T g = grad[d];
        T gain = gains[d];
        if ((g > T(0)) != (velocity[d] > T(0)))
            gain = gain + T(0.2);
        else
            gain = gain * T(0.8);
        if (!(gain >= sc.min_gain)) gain = sc.min_gain;  // NaN included
        gains[d] = gain;
        velocity[d] = velocity[d] * sc.momentum - g * (sc.lr * gain);
        row[d] = row[d] + velocity[d];
    }
    const T len2 = velocity[0] * velocity[0] + velocity[1] * velocity[1];
    if (len2 > sc.max_step * sc.max_step) {
        const T scale = sc.max_step / std::sqrt(len2);
        velocity[0] *= scale;
        velocity[1] *= scale;
        row[0] = y_old[0] + velocity[0];
        row[1] = y_old[1] + velocity[1];
    }
    if (sc.dreams) {
        for (int d = 0; d < 2; ++d)
            row[d] = y_old[d] + sc.c1 * velocity[d] - sc.c2 * (y_old[d] - sc.s * ref[d]);
    }
}

// " Epoch e/n | Z = z" with z rounded half away from zero, saturated to a
// signed 64-bit integer (NaN: 0) and grouped by threes with "_".
std::string tsne_epoch_line(std::size_t epoch, std::size_t n_epochs, double z);

template <class T>
class TsneLoop {
public:
    TsneLoop(Layout<T>& embedding, const TsneOptimiserParams<T>& params, const graph::CooMatrix<T>& p,
             const graph::LocalRadii<T>* radii, const DreamsState<T>* dreams, unsigned verbose);

    std::size_t n() const { return n_; }
    const std::vector<T>& positions() const { return positions_; }

    // Momentum and exaggeration of epoch e, and the copy of the positions.
    void begin_epoch(std::size_t e);
    // Attraction of the epoch (den-SNE pass when active).
    void attraction(std::size_t e);
    // Steps every point with grad = A - repulsion(i) - D_i, where
    // repulsion(i) returns the normalised repulsive force of point i.
    template <class Rep>
    void update(Rep&& repulsion);
    // Attraction of the epoch from P in row-compressed form (offsets, 32-bit
    // columns, values), the exaggeration applied to each finished sum; the
    // den-SNE pass when active.
    void attraction_csr(std::size_t e, const std::vector<std::size_t>& offsets, const std::vector<std::uint32_t>& cols,
                        const std::vector<T>& values);
    // Subtracts the mean x and y; prints the progress line when due.
    void finish_epoch(std::size_t e, double z);
    // As finish_epoch, the progress line ending with `suffix`.
    void finish_epoch(std::size_t e, double z, const std::string& suffix);
    const graph::AdjacencyLists<T>& adjacency() const { return adjacency_; }

private:
    void set_dreams_scalars();

    Layout<T>& embedding_;
    const TsneOptimiserParams<T>& params_;
    const graph::LocalRadii<T>* radii_;
    const DreamsState<T>* dreams_;
    unsigned verbose_;
    std::size_t n_;
    graph::AdjacencyLists<T> adjacency_;
    std::vector<T> velocity_, gains_, positions_, attraction_;
    std::optional<DensneScratch<T>> densne_;
    std::optional<DensneCoefficients<T>> densne_coef_;
    TsneStepScalars<T> scalars_;
    T exaggeration_ = T(1);
};

template <class T>
template <class Rep>
void TsneLoop<T>::update(Rep&& repulsion) {
    set_dreams_scalars();
    const TsneStepScalars<T> sc = scalars_;
    core::parallel_for(
        0, n_,
        [&](std::size_t i) {
            const std::array<T, 2> rep = repulsion(i);
            T grad[2] = {attraction_[2 * i] - rep[0], attraction_[2 * i + 1] - rep[1]};
            if (densne_coef_) {
                const std::array<T, 2> dd =
                    densne_gradient(i, adjacency_[i], positions_, radii_->radii, *densne_, *densne_coef_);
                grad[0] -= dd[0];
                grad[1] -= dd[1];
            }
            const T* ref = dreams_ != nullptr ? dreams_->reference.data() + 2 * i : nullptr;
            tsne_update_point(embedding_[i].data(), velocity_.data() + 2 * i, gains_.data() + 2 * i,
                              positions_.data() + 2 * i, grad, sc, ref);
        },
        256);
}

}  // namespace quorvex::embed
