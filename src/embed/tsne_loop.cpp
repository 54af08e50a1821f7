/*
 * Holds the non-template parts of the shared t-SNE epoch loop: the progress-line formatter, the
 * validating constructor, the den-SNE pass, the DREAMS scalars and the end-of-epoch re-centring.
 * The constructor takes the affinities over and fixes the learning rate and the step cap. In each
 * epoch density_pass must run before update, because it clears or fills the attraction that update
 * reads. finish_epoch defers the re-centring to the next begin_epoch, except after the last epoch.
 */
#include "embed/tsne_loop.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/saturate.h"

namespace quorvex::embed {

std::string tsne_epoch_line(std::size_t epoch, std::size_t n_epochs, double z) {
    // Negative values are negated as -(zi + 1) + 1, so INT64_MIN never overflows. Example: zi = -5
    // gives 4 + 1 = 5, printed as "-5".
    const std::int64_t zi = core::saturate_cast_signed<std::int64_t>(std::round(z));
    std::string zs;
    if (zi < 0)
        zs = "-" + core::group_digits(static_cast<std::uint64_t>(-(zi + 1)) + 1);
    else
        zs = core::group_digits(static_cast<std::uint64_t>(zi));
    return " Epoch " + std::to_string(epoch) + "/" + std::to_string(n_epochs) + " | Z = " + zs;
}

template <class T>
TsneLoop<T>::TsneLoop(Layout<T>& embedding, const TsneOptimiserParams<T>& params, graph::CompactRows<T>&& p,
                      const graph::LocalRadii<T>* radii, const DreamsState<T>* dreams, unsigned verbose,
                      TsneExaggeration exaggeration)
    : embedding_(embedding),
      params_(params),
      radii_(radii),
      dreams_(dreams),
      verbose_(verbose),
      n_(embedding.size()),
      form_(exaggeration) {
    QV_CHECK(n_ > 0, "the t-SNE loop needs at least one point");
    for (const auto& row : embedding_) QV_CHECK(row.size() >= 2, "t-SNE rows need two coordinates");
    QV_CHECK(p.n_rows() == n_, "the affinities and the layout differ in their number of points");
    // The offsets must end at the entry count and every column must name a point, because
    // attraction_of reads positions_ at each column without a bounds check.
    QV_CHECK(p.cols.size() == p.offsets[n_] && p.values.size() == p.offsets[n_],
             "the affinities' rows and entries disagree");
    for (const std::uint32_t c : p.cols) QV_CHECK(c < n_, "an affinity column lies outside the layout");
    if (radii_ != nullptr) QV_CHECK(radii_->radii.size() == n_, "one local radius per point is needed");
    if (dreams_ != nullptr) QV_CHECK(dreams_->reference.size() == 2 * n_, "one reference point per point is needed");
    // The default learning rate is max(n / 12, 200). Example: n = 1200 gives 200, and n = 12000
    // gives 1000.
    const T lr = params.lr ? *params.lr : std::max(static_cast<T>(n_) / T(12), T(200));
    scalars_.lr = lr;
    scalars_.min_gain = T(0.01);
    // The step length is capped at max(0.025·lr, 5): lr 200 gives 5, and lr 1000 gives 25.
    scalars_.max_step = std::max(T(0.025) * lr, T(5));
    scalars_.momentum = T(0.5);
    scalars_.dreams = dreams_ != nullptr;
    affinities_ = std::move(p);
    // Velocities start at 0 and gains at 1 for each of the 2n coordinates.
    velocity_.assign(2 * n_, T(0));
    gains_.assign(2 * n_, T(1));
    positions_.assign(2 * n_, T(0));
    if (radii_ != nullptr) {
        // The den-SNE scratch and the attraction buffer exist only when radii are given.
        densne_ = densne_scratch_new<T>(n_);
        attraction_.assign(2 * n_, T(0));
    }
}

template <class T>
void TsneLoop<T>::density_pass(std::size_t e) {
    // These are cleared first, so in an epoch where den-SNE is inactive, update falls back to
    // computing the attraction point by point.
    densne_coef_.reset();
    attraction_ready_ = false;
    if (radii_ == nullptr || !graph::density_active(*radii_, e, params_.n_epochs)) return;
    densne_coef_ = densne_density_pass(positions_, affinities_, exaggeration_, *radii_, *densne_, attraction_);
    attraction_ready_ = true;
}

template <class T>
void TsneLoop<T>::set_dreams_scalars() {
    if (dreams_ == nullptr) return;
    double ss = 0.0;
    for (const T v : positions_) ss += static_cast<double>(v) * static_cast<double>(v);
    // s is the norm of the whole current layout divided by the reference norm. c2 is divided by
    // the epoch's exaggeration. Example: lambda 0.5 and exaggeration 12 give c1 = 0.5 and c2 =
    // 2·0.25/12 ≈ 0.042.
    scalars_.s = static_cast<T>(std::sqrt(ss) / dreams_->ref_norm);
    scalars_.c1 = T(1) - dreams_->lambda;
    const double lambda = static_cast<double>(dreams_->lambda);
    scalars_.c2 = static_cast<T>(2.0 * lambda * lambda / static_cast<double>(exaggeration_));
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
    // Except after the last epoch, the shift waits for the next begin_epoch's copy loop, which
    // saves a parallel pass; the final epoch applies it at once, so the returned layout is
    // centred.
    if (e + 1 < params_.n_epochs) {
        // applied by the next begin_epoch, in its copy loop
        centre_pending_ = true;
        centre_x_ = mx;
        centre_y_ = my;
    } else {
        core::parallel_for(
            0, n_,
            [&](std::size_t i) {
                embedding_[i][0] -= mx;
                embedding_[i][1] -= my;
            },
            1024);
    }
    // Prints every 50th epoch and the final one, at verbosity 1 or 2 only.
    if ((verbose_ == 1 || verbose_ == 2) && (e % 50 == 0 || e + 1 == params_.n_epochs))
        core::log_line(tsne_epoch_line(e, params_.n_epochs, z) + suffix);
}

template class TsneLoop<float>;
template class TsneLoop<double>;

}  // namespace quorvex::embed
