// Per-point sums over all points of the Student-t kernel by interpolation
// on the FFT grid: spread the points' charges onto the Lagrange nodes of
// their boxes, convolve with the kernel spectrum, interpolate back.
#pragma once

#include <cstddef>
#include <vector>

#include "embed/fft_grid.h"
#include "embed/fft_lanes.h"

namespace quorvex::embed {

// Four-charge mode: out[i * n_charges + t] ~ sum_j q_ij^2 charges[j * n_charges + t]
// (j = i included). Faults: "Workspace n_fft does not match grid", "Output
// buffer size mismatch".
template <class T>
void fft_potentials(const std::vector<T>& x, const std::vector<T>& y, const std::vector<T>& charges,
                    std::size_t n_charges, const FftInterpGrid<T>& grid, FftWorkspace<T>& workspace,
                    std::vector<T>& out);

// Three-kernel mode: per point sum_j q_ij, sum_j q_ij^2 (x_i - x_j) and
// sum_j q_ij^2 (y_i - y_j).
template <class T>
void fft_three_kernel_forces(const std::vector<T>& x, const std::vector<T>& y, const FftInterpGrid<T>& grid,
                             const ThreeKernelSpectra<T>& spectra, FftWorkspace<T>& workspace, std::vector<T>& out);

}  // namespace quorvex::embed
