/*
 * Measures the layout's extent and keeps the FFT grid across epochs: fft_half_span gives the
 * largest absolute coordinate, and refresh_fft_grid compares it with the current grid, rebuilding
 * grid, spectra and workspace only when needed.
 */
#include "embed/fft_grid_state.h"

#include <cmath>

#include "core/fault.h"

namespace quorvex::embed {

template <class T>
T fft_half_span(const std::vector<T>& x, const std::vector<T>& y) {
    QV_CHECK(!x.empty(), "FFT grid: no points");
    T lo = x[0], hi = x[0];
    // The comma expression updates lo and hi for each value; a NaN value never replaces either
    // one, since comparisons with it are false.
    for (const T v : x) lo = v < lo ? v : lo, hi = v > hi ? v : hi;
    for (const T v : y) lo = v < lo ? v : lo, hi = v > hi ? v : hi;
    const T abs_lo = std::fabs(lo), abs_hi = std::fabs(hi);
    return std::isnan(abs_lo) ? abs_hi : (abs_lo > abs_hi ? abs_lo : abs_hi);
}

template <class T>
FftGrid refresh_fft_grid(FftGridState<T>& state, T half_span, std::size_t n_interp, bool three_kernel) {
    const FftGrid choice = choose_fft_grid(static_cast<double>(half_span), 50);
    bool rebuild = !state.grid || choice.n_boxes != state.last_boxes;
    if (!rebuild) {
        const FftInterpGrid<T>& g = *state.grid;
        // The grid's last box starts at grid_min + (n_boxes - 1) * box_width; reaching it on
        // either side forces a rebuild. Example: 50 unit boxes from -25 are rebuilt once half_span
        // reaches 24.
        rebuild = half_span >= g.grid_min + static_cast<T>(g.n_boxes) * g.box_width - g.box_width ||
                  g.grid_min + g.box_width >= -half_span;
    }
    if (!rebuild) return choice;
    const T ext = static_cast<T>(choice.half_extent);
    const std::size_t nb = static_cast<std::size_t>(choice.n_boxes);
    if (three_kernel) {
        state.grid = fft_interp_nodes<T>(-ext, ext, nb, n_interp);
        state.spectra = fft_setup_three_kernel(*state.grid);
    } else {
        state.grid = fft_setup_four_charge<T>(-ext, ext, nb, n_interp);
    }
    // A rebuild at an unchanged box count keeps the workspace and its lanes, whose transform
    // length depends only on the box count and n_interp.
    if (choice.n_boxes != state.last_boxes || !state.workspace) state.workspace = fft_workspace_new<T>(state.grid->n_fft);
    state.last_boxes = choice.n_boxes;
    ++state.rebuilds;
    return choice;
}

#define QV_INSTANTIATE(T)                                                                      \
    template T fft_half_span<T>(const std::vector<T>&, const std::vector<T>&);                 \
    template FftGrid refresh_fft_grid<T>(FftGridState<T>&, T, std::size_t, bool);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
