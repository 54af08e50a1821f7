// What the FFT-interpolated t-SNE loop carries from epoch to epoch: the
// interpolation grid (with its three-kernel spectra) and the workspace with
// its transform lanes, and the rule that rebuilds them as the layout grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "embed/fft_grid.h"
#include "embed/fft_lanes.h"

namespace quorvex::embed {

template <class T>
struct FftGridState {
    std::optional<FftInterpGrid<T>> grid;
    std::optional<ThreeKernelSpectra<T>> spectra;  // three-kernel mode only
    std::optional<FftWorkspace<T>> workspace;
    std::uint64_t last_boxes = 0;  // box count of the last rebuild
    std::size_t rebuilds = 0;
};

// The largest absolute coordinate over both axes: the larger of |min| and
// |max| over x and then y (starting from x[0]); |max| when |min| is NaN.
// x must not be empty.
template <class T>
T fft_half_span(const std::vector<T>& x, const std::vector<T>& y);

// Brings the state up to date for a layout of the given half span and
// returns this epoch's box choice. The grid is rebuilt when there is none,
// when the box count changes, or when the points come within one box width
// of the grid's edge; the workspace (and with it the lanes) is replaced only
// when the box count changes.
template <class T>
FftGrid refresh_fft_grid(FftGridState<T>& state, T half_span, std::size_t n_interp, bool three_kernel);

}  // namespace quorvex::embed
