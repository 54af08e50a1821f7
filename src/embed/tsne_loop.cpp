#include "embed/tsne_loop.h"

#include <algorithm>
#include <cmath>

#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/saturate.h"

namespace quorvex::embed {

std::string tsne_epoch_line(std::size_t epoch, std::size_t n_epochs, double z) {
    const std::int64_t zi = core::saturate_cast_signed<std::int64_t>(std::round(z));
    std::string zs;
    if (zi < 0)
        zs = "-" + core::group_digits(static_cast<std::uint64_t>(-(zi + 1)) + 1);
    else
        zs = core::group_digits(static_cast<std::uint64_t>(zi));
    return " Epoch " + std::to_string(epoch) + "/" + std::to_string(n_epochs) + " | Z = " + zs;
}

template <class T>
TsneLoop<T>::TsneLoop(Layout<T>& embedding, const TsneOptimiserParams<T>& params, const graph::CooMatrix<T>& p,
                      const graph::LocalRadii<T>* radii, const DreamsState<T>* dreams, unsigned verbose)
    : embedding_(embedding), params_(params), radii_(radii), dreams_(dreams), verbose_(verbose), n_(embedding.size()) {
    QV_CHECK(n_ > 0, "the t-SNE loop needs at least one point");
    for (const auto& row : embedding_) QV_CHECK(row.size() >= 2, "t-SNE rows need two coordinates");
    QV_CHECK(p.n == n_, "the affinities and the layout differ in their number of points");
    if (radii_ != nullptr) QV_CHECK(radii_->radii.size() == n_, "one local radius per point is needed");
    if (dreams_ != nullptr) QV_CHECK(dreams_->reference.size() == 2 * n_, "one reference point per point is needed");
    const T lr = params.lr ? *params.lr : std::max(static_cast<T>(n_) / T(12), T(200));
    scalars_.lr = lr;
    scalars_.min_gain = T(0.01);
    scalars_.max_step = std::max(T(0.025) * lr, T(5));
    scalars_.momentum = T(0.5);
    scalars_.dreams = dreams_ != nullptr;
    velocity_.assign(2 * n_, T(0));
    gains_.assign(2 * n_, T(1));
    positions_.assign(2 * n_, T(0));
    attraction_.assign(2 * n_, T(0));
    if (radii_ != nullptr) densne_ = densne_scratch_new<T>(n_);
    adjacency_ = graph::coo_to_adjacency(p);
}

template <class T>
void TsneLoop<T>::begin_epoch(std::size_t e) {
    scalars_.momentum = e < 250 ? T(0.5) : T(0.8);
    exaggeration_ = e < params_.early_exag_iter ? params_.early_exag_factor : params_.late_exag_factor.value_or(T(1));
    core::parallel_for(
        0, n_,
        [&](std::size_t i) {
            positions_[2 * i] = embedding_[i][0];
            positions_[2 * i + 1] = embedding_[i][1];
        },
        1024);
}

template <class T>
void TsneLoop<T>::attraction(std::size_t e) {
    densne_coef_.reset();
    if (radii_ != nullptr && graph::density_active(*radii_, e, params_.n_epochs)) {
        densne_coef_ = densne_density_pass(positions_, adjacency_, exaggeration_, *radii_, *densne_, attraction_);
        return;
    }
    const T exag = exaggeration_;
    core::parallel_for(
        0, n_,
        [&](std::size_t i) {
            const T xi = positions_[2 * i], yi = positions_[2 * i + 1];
            T ax = T(0), ay = T(0);
            for (const auto& [j, p] : adjacency_[i]) {
                const T dx = xi - positions_[2 * j], dy = yi - positions_[2 * j + 1];
                const T q = T(1) / (T(1) + (dx * dx + dy * dy));
                const T f = p * exag * q;
                ax += f * dx;
                ay += f * dy;
            }
            attraction_[2 * i] = ax;
            attraction_[2 * i + 1] = ay;
        },
        256);
}

template <class T>
void TsneLoop<T>::set_dreams_scalars() {
    if (dreams_ == nullptr) return;
    double ss = 0.0;
    for (const T v : positions_) ss += static_cast<double>(v) * static_cast<double>(v);
    scalars_.s = static_cast<T>(std::sqrt(ss) / dreams_->ref_norm);
    scalars_.c1 = T(1) - dreams_->lambda;
    const double lambda = static_cast<double>(dreams_->lambda);
    scalars_.c2 = static_cast<T>(2.0 * lambda * lambda / static_cast<double>(exaggeration_));
}

template <class T>
void TsneLoop<T>::attraction_csr(std::size_t e, const std::vector<std::size_t>& offsets,
                                 const std::vector<std::uint32_t>& cols, const std::vector<T>& values) {
    densne_coef_.reset();
    if (radii_ != nullptr && graph::density_active(*radii_, e, params_.n_epochs)) {
        densne_coef_ = densne_density_pass(positions_, adjacency_, exaggeration_, *radii_, *densne_, attraction_);
        return;
    }
    QV_CHECK(offsets.size() == n_ + 1, "the row-compressed affinities have another size");
    const T exag = exaggeration_;
    core::parallel_for(
        0, n_,
        [&](std::size_t i) {
            const T xi = positions_[2 * i], yi = positions_[2 * i + 1];
            T ax = T(0), ay = T(0);
            for (std::size_t k = offsets[i]; k < offsets[i + 1]; ++k) {
                const std::size_t j = cols[k];
                const T dx = xi - positions_[2 * j], dy = yi - positions_[2 * j + 1];
                const T q = T(1) / (T(1) + (dx * dx + dy * dy));
                const T f = values[k] * q;
                ax += f * dx;
                ay += f * dy;
            }
            attraction_[2 * i] = exag * ax;
            attraction_[2 * i + 1] = exag * ay;
        },
        256);
}

template <class T>
void TsneLoop<T>::finish_epoch(std::size_t e, double z) {
    finish_epoch(e, z, std::string());
}

template <class T>
void TsneLoop<T>::finish_epoch(std::size_t e, double z, const std::string& suffix) {
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
        sx += static_cast<double>(embedding_[i][0]);
        sy += static_cast<double>(embedding_[i][1]);
    }
    const T mx = static_cast<T>(sx / static_cast<double>(n_));
    const T my = static_cast<T>(sy / static_cast<double>(n_));
    core::parallel_for(
        0, n_,
        [&](std::size_t i) {
            embedding_[i][0] -= mx;
            embedding_[i][1] -= my;
        },
        1024);
    if ((verbose_ == 1 || verbose_ == 2) && (e % 50 == 0 || e + 1 == params_.n_epochs))
        core::log_line(tsne_epoch_line(e, params_.n_epochs, z) + suffix);
}

template class TsneLoop<float>;
template class TsneLoop<double>;

}  // namespace quorvex::embed
