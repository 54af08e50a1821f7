// The interpolation grid of the FFT-interpolated t-SNE gradient: the box
// count and width for a layout's extent, the transform length, the Lagrange
// nodes of a box, and the kernel spectra (q^2 for the four-charge mode; q,
// q^2 dx and q^2 dy for the three-kernel mode), scaled by 1 / N^2.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "embed/fft_lanes.h"

namespace quorvex::embed {

struct FftGrid {
    std::uint64_t n_boxes = 0;
    double box_width = 0.0;
    double half_extent = 0.0;  // the grid spans [-half_extent, +half_extent]
};

template <class T>
struct FftInterpGrid {
    std::vector<T> box_nodes;              // (j + 1/2) / n_interp, by running sum
    std::vector<T> lagrange_denominators;  // prod over k != j of (t_j - t_k)
    std::vector<T> x_nodes, y_nodes;       // n_boxes * n_interp node coordinates
    std::vector<std::complex<T>> kernel_spectrum;  // four-charge mode only
    std::size_t n_boxes = 0;
    std::size_t n_interp = 0;
    T box_width = T(0);
    T grid_min = T(0);
    std::size_t n_fft = 0;  // >= 2 * n_nodes
    std::size_t n_nodes() const { return n_boxes * n_interp; }
};

// Spectra of q, q^2 dx and q^2 dy, in that order.
template <class T>
struct ThreeKernelSpectra {
    std::vector<std::vector<std::complex<T>>> spectra;
};

// Boxes for a layout whose largest absolute coordinate is half_span.
FftGrid choose_fft_grid(double half_span, std::uint64_t min_boxes);

// Smallest 2^k or 3 * 2^(k-2) at or above min_len (0 for 0).
std::size_t fft_length(std::size_t min_len);

template <class T>
FftInterpGrid<T> fft_interp_nodes(T grid_min, T grid_max, std::size_t n_boxes, std::size_t n_interp);

// The n_fft x n_fft four-charge kernel grid (row-major, centred at (m, m)).
template <class T>
std::vector<T> four_charge_kernel_grid(const FftInterpGrid<T>& grid);

template <class T>
FftInterpGrid<T> fft_setup_four_charge(T grid_min, T grid_max, std::size_t n_boxes, std::size_t n_interp);

template <class T>
std::vector<T> kernel_displacements(const std::vector<T>& nodes);

template <class T>
ThreeKernelSpectra<T> fft_setup_three_kernel(const FftInterpGrid<T>& grid);

// Two-dimensional real transform of an n x n row-major grid, times scale:
// (n/2 + 1) blocks of n values, block k = x frequency k, entry j = y frequency.
template <class T>
std::vector<std::complex<T>> rfft2(const std::vector<T>& values, std::size_t n, const FftPlans<T>& plans, T scale);

}  // namespace quorvex::embed
