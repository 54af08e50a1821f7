/*
 * Drives the FFT-interpolated t-SNE optimiser on top of the shared TsneLoop. Each epoch copies the
 * positions through begin_epoch, which also fills x, y and, in the four-charge form, the charges
 * in the same pass. It then refreshes the interpolation grid to the layout's current half-span and
 * evaluates the potentials, from which the normaliser Z is summed. Finally it runs the den-SNE
 * pass and steps every point with the repulsion divided by Z. FftGridState lives across epochs and
 * is handed to refresh_fft_grid on each one.
 */
#include "embed/tsne_fft_optimiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "embed/fft_grid_state.h"
#include "embed/fft_potentials.h"
#include "embed/tsne_loop.h"

namespace quorvex::embed {

template <class T>
core::Result<core::Unit, core::EmbeddingError> optimise_tsne_fft(Layout<T>& embedding,
                                                                 const TsneOptimiserParams<T>& params,
                                                                 graph::CompactRows<T> p,
                                                                 const graph::LocalRadii<T>* radii,
                                                                 const DreamsState<T>* dreams, unsigned verbose,
                                                                 bool three_kernel) {
    // Only the first row is checked here; the loop constructor then checks that every row holds at
    // least two coordinates.
    if (!embedding.empty() && embedding[0].size() != 2)
        return core::make_err(core::EmbeddingError::tsne_dim_unsupported(embedding[0].size()));
    // The loop is built before the zero-epoch return, so its input checks run even when no epoch
    // is requested. PerSum applies the exaggeration once to each finished attraction sum.
    TsneLoop<T> loop(embedding, params, std::move(p), radii, dreams, verbose, TsneExaggeration::PerSum);
    if (params.n_epochs == 0) return core::Unit{};
    const std::size_t n = loop.n();
    // The three-kernel form keeps 3 potentials per point and the four-charge form 4; the charges
    // stay empty in the three-kernel case.
    const std::size_t stride = three_kernel ? 3 : 4;
    std::vector<T> x(n), y(n), charges(three_kernel ? 0 : 4 * n), potentials(stride * n);
    FftGridState<T> state;

    for (std::size_t e = 0; e < params.n_epochs; ++e) {
        loop.begin_epoch(e, [&](std::size_t i, T xi, T yi) {
            x[i] = xi;
            y[i] = yi;
            if (!three_kernel) {
                // Each point carries four charges, 1, x, y and x² + y², which are combined below
                // with the point's own coordinates to form both Z and the repulsion.
                charges[4 * i] = T(1);
                charges[4 * i + 1] = xi;
                charges[4 * i + 2] = yi;
                charges[4 * i + 3] = xi * xi + yi * yi;
            }
        });
        const FftGrid choice = refresh_fft_grid(state, fft_half_span(x, y), params.n_interp_points, three_kernel);
        const FftInterpGrid<T>& grid = *state.grid;
        FftWorkspace<T>& workspace = *state.workspace;

        double zs = 0.0;
        if (three_kernel) {
            fft_three_kernel_forces(x, y, grid, *state.spectra, workspace, potentials);
            for (std::size_t i = 0; i < n; ++i) zs += static_cast<double>(potentials[3 * i]);
        } else {
            // The buffer is cleared every epoch, so no potential from the previous epoch carries
            // over into this one.
            std::fill(potentials.begin(), potentials.end(), T(0));
            fft_potentials(x, y, charges, 4, grid, workspace, potentials);
            for (std::size_t i = 0; i < n; ++i) {
                const T* ph = potentials.data() + 4 * i;
                // Each point's contribution is (1 + x² + y²)·φ0 − 2·(x·φ1 + y·φ2) + φ3,
                // accumulated in double.
                const T v = (T(1) + x[i] * x[i] + y[i] * y[i]) * ph[0] - T(2) * (x[i] * ph[1] + y[i] * ph[2]) + ph[3];
                zs += static_cast<double>(v);
            }
        }
        // n is subtracted from the total. When the result is not above 1e-12, the forces are
        // divided by 1 instead, so there is never a division by zero or by a negative value; the
        // unclamped z still goes to the progress line.
        const double z = zs - static_cast<double>(n);
        const double z_used = z > 1e-12 ? z : 1.0;
        // This must run after the potentials and before update, because update reads the
        // attraction and coefficients that this pass sets or clears.
        loop.density_pass(e);
        loop.update([&](std::size_t i) {
            T rx, ry;
            if (three_kernel) {
                rx = potentials[3 * i + 1];
                ry = potentials[3 * i + 2];
            } else {
                const T* ph = potentials.data() + 4 * i;
                // In the four-charge form the repulsion is x·φ0 − φ1, and likewise for y; it is
                // scaled by 1/z_used below.
                rx = x[i] * ph[0] - ph[1];
                ry = y[i] * ph[0] - ph[2];
            }
            return std::array<T, 2>{static_cast<T>(static_cast<double>(rx) / z_used),
                                    static_cast<T>(static_cast<double>(ry) / z_used)};
        });
        // The progress line reports the unclamped z and the grid's box count.
        loop.finish_epoch(e, z, " | n_boxes = " + std::to_string(choice.n_boxes));
    }
    return core::Unit{};
}

template core::Result<core::Unit, core::EmbeddingError> optimise_tsne_fft<float>(
    Layout<float>&, const TsneOptimiserParams<float>&, graph::CompactRows<float>,
    const graph::LocalRadii<float>*, const DreamsState<float>*, unsigned, bool);
template core::Result<core::Unit, core::EmbeddingError> optimise_tsne_fft<double>(
    Layout<double>&, const TsneOptimiserParams<double>&, graph::CompactRows<double>,
    const graph::LocalRadii<double>*, const DreamsState<double>*, unsigned, bool);

}  // namespace quorvex::embed
