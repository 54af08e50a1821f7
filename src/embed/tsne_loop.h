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
#include "core/parallel.h"
#include "graph/compact_rows.h"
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

// How the exaggeration enters the attraction: per edge (p * exaggeration * q,
// the Barnes-Hut form) or once on each finished sum (the FFT form).
enum class TsneExaggeration { PerEdge, PerSum };

// One epoch runs begin_epoch, the optimiser's repulsion, density_pass,
// update and finish_epoch. The attraction is computed point by point inside
// update's loop (only the den-SNE pass needs a loop of its own), and the
// re-centring of an epoch is applied while the next epoch copies the
// positions, so a plain epoch costs the optimiser's regions plus two.
template <class T>
class TsneLoop {
public:
    // Takes the joint affinities over.
    TsneLoop(Layout<T>& embedding, const TsneOptimiserParams<T>& params, graph::CompactRows<T>&& p,
             const graph::LocalRadii<T>* radii, const DreamsState<T>* dreams, unsigned verbose,
             TsneExaggeration exaggeration);

    std::size_t n() const { return n_; }
    const std::vector<T>& positions() const { return positions_; }
    const graph::CompactRows<T>& affinities() const { return affinities_; }

    // Momentum and exaggeration of epoch e, the pending re-centring and the
    // copy of the positions.
    void begin_epoch(std::size_t e) {
        begin_epoch(e, [](std::size_t, T, T) {});
    }
    // As above; per_point(i, x, y) runs in the same loop after point i's copy.
    template <class PerPoint>
    void begin_epoch(std::size_t e, PerPoint&& per_point);
    // The den-SNE pass when it is active in epoch e (it also computes the
    // epoch's attraction); otherwise nothing.
    void density_pass(std::size_t e);
    // Steps every point with grad = A - repulsion(i) - D_i, where
    // repulsion(i) returns the normalised repulsive force of point i.
    template <class Rep>
    void update(Rep&& repulsion);
    // Re-centres (at the latest when the next epoch begins) and prints the
    // progress line when due.
    void finish_epoch(std::size_t e, double z);
    // As finish_epoch, the progress line ending with `suffix`.
    void finish_epoch(std::size_t e, double z, const std::string& suffix);

private:
    void set_dreams_scalars();
    template <bool PerSum>
    std::array<T, 2> attraction_of(std::size_t i) const;
    template <class Rep, class Attr>
    void step_points(Rep& repulsion, Attr&& attraction);

    Layout<T>& embedding_;
    const TsneOptimiserParams<T>& params_;
    const graph::LocalRadii<T>* radii_;
    const DreamsState<T>* dreams_;
    unsigned verbose_;
    std::size_t n_;
    TsneExaggeration form_;
    graph::CompactRows<T> affinities_;
    std::vector<T> velocity_, gains_, positions_, attraction_;
    std::optional<DensneScratch<T>> densne_;
    std::optional<DensneCoefficients<T>> densne_coef_;
    TsneStepScalars<T> scalars_;
    T exaggeration_ = T(1);
    bool attraction_ready_ = false;  // the den-SNE pass filled attraction_
    bool centre_pending_ = false;
    T centre_x_ = T(0), centre_y_ = T(0);
};

template <class T>
template <class PerPoint>
void TsneLoop<T>::begin_epoch(std::size_t e, PerPoint&& per_point) {
    scalars_.momentum = e < 250 ? T(0.5) : T(0.8);
    exaggeration_ = e < params_.early_exag_iter ? params_.early_exag_factor : params_.late_exag_factor.value_or(T(1));
    attraction_ready_ = false;
    densne_coef_.reset();
    const bool centre = centre_pending_;
    const T mx = centre_x_, my = centre_y_;
    centre_pending_ = false;
    core::parallel_for(
        0, n_,
        [&](std::size_t i) {
            if (centre) {
                embedding_[i][0] -= mx;
                embedding_[i][1] -= my;
            }
            positions_[2 * i] = embedding_[i][0];
            positions_[2 * i + 1] = embedding_[i][1];
            per_point(i, positions_[2 * i], positions_[2 * i + 1]);
        },
        1024);
}

template <class T>
template <bool PerSum>
inline std::array<T, 2> TsneLoop<T>::attraction_of(std::size_t i) const {
    const T xi = positions_[2 * i], yi = positions_[2 * i + 1];
    const T exag = exaggeration_;
    T ax = T(0), ay = T(0);
    for (std::size_t k = affinities_.offsets[i]; k < affinities_.offsets[i + 1]; ++k) {
        const std::size_t j = affinities_.cols[k];
        const T dx = xi - positions_[2 * j], dy = yi - positions_[2 * j + 1];
        const T q = T(1) / (T(1) + (dx * dx + dy * dy));
        const T f = PerSum ? affinities_.values[k] * q : affinities_.values[k] * exag * q;
        ax += f * dx;
        ay += f * dy;
    }
    if (PerSum) return {exag * ax, exag * ay};
    return {ax, ay};
}

template <class T>
template <class Rep, class Attr>
void TsneLoop<T>::step_points(Rep& repulsion, Attr&& attraction) {
    const TsneStepScalars<T> sc = scalars_;
    core::parallel_for(
        0, n_,
        [&](std::size_t i) {
            const std::array<T, 2> att = attraction(i);
            const std::array<T, 2> rep = repulsion(i);
            T grad[2] = {att[0] - rep[0], att[1] - rep[1]};
            if (densne_coef_) {
                const std::array<T, 2> dd =
                    densne_gradient(i, affinities_, positions_, radii_->radii, *densne_, *densne_coef_);
                grad[0] -= dd[0];
                grad[1] -= dd[1];
            }
            const T* ref = dreams_ != nullptr ? dreams_->reference.data() + 2 * i : nullptr;
            tsne_update_point(embedding_[i].data(), velocity_.data() + 2 * i, gains_.data() + 2 * i,
                              positions_.data() + 2 * i, grad, sc, ref);
        },
        256);
}

template <class T>
template <class Rep>
void TsneLoop<T>::update(Rep&& repulsion) {
    set_dreams_scalars();
    if (attraction_ready_)
        step_points(repulsion,
                    [&](std::size_t i) { return std::array<T, 2>{attraction_[2 * i], attraction_[2 * i + 1]}; });
    else if (form_ == TsneExaggeration::PerSum)
        step_points(repulsion, [&](std::size_t i) { return attraction_of<true>(i); });
    else
        step_points(repulsion, [&](std::size_t i) { return attraction_of<false>(i); });
}

}  // namespace quorvex::embed
