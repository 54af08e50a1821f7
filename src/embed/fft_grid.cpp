/*
 * Builds the interpolation grid for the FFT-interpolated gradient: it picks a box count for the
 * layout's extent, lays equally spaced nodes across the boxes, sizes the transform to at least
 * twice the node count, and turns kernel grids into scaled two-dimensional spectra.
 * fft_interp_nodes comes first in both modes. The four-charge setup stores its one spectrum inside
 * the grid, while the three-kernel setup reads a finished grid and returns three spectra of its
 * own. rfft2 does every transform in two parallel passes, rows and then columns, on FFTW plans.
 */
#include "embed/fft_grid.h"

#include <algorithm>
#include <cmath>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/saturate.h"
#include "linalg/chunk_kernels.h"

namespace quorvex::embed {

namespace {

// Multiplies only after proving the product fits: a <= max / b guarantees it, and b == 0 skips the
// division.
std::size_t checked_product(std::size_t a, std::size_t b, const char* what) {
    QV_CHECK(b == 0 || a <= static_cast<std::size_t>(-1) / b, what);
    return a * b;
}

}  // namespace

FftGrid choose_fft_grid(double half_span, std::uint64_t min_boxes) {
    // The box count wanted at unit width is the full span plus 5%, raised to min_boxes; the
    // negated comparison also sends NaN to min_boxes. Example: half_span 20 gives c = 42, which
    // the table below rounds up to 50.
    double c = (2.0 * half_span) * 1.05;
    if (!(c > static_cast<double>(min_boxes))) c = static_cast<double>(min_boxes);
    const std::uint64_t count = core::saturate_cast<std::uint64_t>(c);
    // Up to 140 boxes the count is rounded up to the next table entry and boxes keep unit width,
    // so the grid spans half the count on each side of the origin.
    static const std::uint64_t kCounts[] = {25, 36, 50, 55, 60, 65, 70, 75, 80, 85, 90, 96, 100, 110, 120, 130, 140};
    FftGrid g;
    if (count <= 140) {
        for (std::uint64_t b : kCounts)
            if (b >= count) {
                g.n_boxes = b;
                break;
            }
        g.box_width = 1.0;
        g.half_extent = static_cast<double>(g.n_boxes) * 0.5;
        return g;
    }
    // Past 140 the count stays at 140 and the boxes widen instead, with 35% padding and never
    // below unit width. Example: half_span 100 gives count 210, box_width 270 / 140 ≈ 1.93 and
    // half_extent 135.
    g.n_boxes = 140;
    g.box_width = std::max((half_span * 1.35 * 2.0) / 140.0, 1.0);
    g.half_extent = (140.0 * g.box_width) * 0.5;
    return g;
}

// Doubles p until it reaches min_len, then tries t = floor(3p / 4). Example: min_len 300 gives p =
// 512 and t = 384, which is returned; min_len 400 gives t = 384 < 400, so 512.
std::size_t fft_length(std::size_t min_len) {
    if (min_len == 0) return 0;
    std::size_t p = 1;
    while (p < min_len) {
        QV_CHECK(p <= static_cast<std::size_t>(-1) / 2, "FFT length overflows");
        p *= 2;
    }
    const std::size_t t = 3 * (p / 4) + (3 * (p % 4)) / 4;
    return t >= min_len ? t : p;
}

template <class T>
FftInterpGrid<T> fft_interp_nodes(T grid_min, T grid_max, std::size_t n_boxes, std::size_t n_interp) {
    QV_CHECK(n_interp >= 1, "the interpolation grid needs at least one node per box");
    QV_CHECK(n_boxes >= 1, "the interpolation grid needs at least one box");
    FftInterpGrid<T> g;
    // Box nodes sit at the centres of n_interp equal sub-intervals of [0, 1]; for n_interp 3 they
    // are 1/6, 1/2 and 5/6, and the first denominator is (1/6 - 1/2)(1/6 - 5/6) = 2/9.
    const T step = T(1) / static_cast<T>(n_interp);
    g.box_nodes.resize(n_interp);
    g.box_nodes[0] = T(0.5) * step;
    for (std::size_t j = 1; j < n_interp; ++j) g.box_nodes[j] = g.box_nodes[j - 1] + step;
    g.lagrange_denominators.assign(n_interp, T(1));
    for (std::size_t j = 0; j < n_interp; ++j)
        for (std::size_t k = 0; k < n_interp; ++k)
            if (k != j) g.lagrange_denominators[j] *= g.box_nodes[j] - g.box_nodes[k];
    const std::size_t m = checked_product(n_boxes, n_interp, "interpolation node count overflows");
    g.n_boxes = n_boxes;
    g.n_interp = n_interp;
    g.box_width = (grid_max - grid_min) / static_cast<T>(n_boxes);
    // Nodes over the whole grid are spaced h = box_width / n_interp from grid_min + h / 2, so each
    // box holds n_interp nodes at the same relative places; the grid is square, so y_nodes copies
    // x_nodes.
    const T h = step * g.box_width;
    g.x_nodes.resize(m);
    g.x_nodes[0] = T(0.5) * h + grid_min;
    for (std::size_t j = 1; j < m; ++j) g.x_nodes[j] = g.x_nodes[j - 1] + h;
    g.y_nodes = g.x_nodes;
    // A length of at least 2m leaves room for displacements of both signs without wraparound; the
    // discarded product only checks that the n_fft x n_fft kernel grids can be sized.
    g.n_fft = fft_length(checked_product(m, 2, "interpolation node count overflows"));
    checked_product(g.n_fft, g.n_fft, "FFT grid size overflows");
    g.grid_min = grid_min;
    return g;
}

template <class T>
std::vector<T> four_charge_kernel_grid(const FftInterpGrid<T>& grid) {
    const std::size_t m = grid.n_nodes(), n = grid.n_fft;
    std::vector<T> k(checked_product(n, n, "FFT grid size overflows"), T(0));
    for (std::size_t a = 0; a < m; ++a) {
        const T dx = grid.x_nodes[a] - grid.x_nodes[0];
        for (std::size_t b = 0; b < m; ++b) {
            const T dy = grid.y_nodes[b] - grid.y_nodes[0];
            // The kernel is q^2 with q = 1 / (1 + dx^2 + dy^2), taken at the displacement from
            // node 0, and written to the four sign-mirrored cells around (m, m). Rows stay within
            // 1..2m-1, inside n_fft since n_fft >= 2m; when a or b is 0 the mirrored writes hit
            // the same cell, and all other cells stay zero.
            const T q = T(1) / (T(1) + dx * dx + dy * dy);
            const T v = q * q;
            k[(m + a) * n + (m + b)] = v;
            k[(m - a) * n + (m + b)] = v;
            k[(m + a) * n + (m - b)] = v;
            k[(m - a) * n + (m - b)] = v;
        }
    }
    return k;
}

template <class T>
FftInterpGrid<T> fft_setup_four_charge(T grid_min, T grid_max, std::size_t n_boxes, std::size_t n_interp) {
    FftInterpGrid<T> g = fft_interp_nodes(grid_min, grid_max, n_boxes, n_interp);
    const std::vector<T> kernel = four_charge_kernel_grid(g);
    const FftPlans<T> plans = fft_plans_new<T>(g.n_fft);
    // The factor 1 / n_fft^2 is folded into the spectrum, since FFTW transforms leave results
    // unnormalised.
    const T scale = T(1) / (static_cast<T>(g.n_fft) * static_cast<T>(g.n_fft));
    g.kernel_spectrum = rfft2(kernel, g.n_fft, plans, scale);
    return g;
}

template <class T>
std::vector<T> kernel_displacements(const std::vector<T>& nodes) {
    const std::size_t m = nodes.size();
    QV_CHECK(m >= 1, "no nodes to take displacements from");
    // Returns 2m - 1 offsets from node 0, negatives first: for nodes 0.5, 1.5 and 2.5 they are -2,
    // -1, 0, 1 and 2.
    std::vector<T> d(2 * m - 1);
    for (std::size_t e = 0; e < 2 * m - 1; ++e) {
        if (e >= m - 1)
            d[e] = nodes[e - (m - 1)] - nodes[0];
        else
            d[e] = -(nodes[(m - 1) - e] - nodes[0]);
    }
    return d;
}

template <class T>
ThreeKernelSpectra<T> fft_setup_three_kernel(const FftInterpGrid<T>& grid) {
    const std::vector<T> xd = kernel_displacements(grid.x_nodes);
    const std::vector<T> yd = kernel_displacements(grid.y_nodes);
    const std::size_t n = grid.n_fft;
    const FftPlans<T> plans = fft_plans_new<T>(n);
    const T scale = T(1) / (static_cast<T>(n) * static_cast<T>(n));
    ThreeKernelSpectra<T> out;
    // Each pass s fills one kernel grid from the y and x displacements (y given first) and appends
    // its spectrum, so the spectra keep the order of s.
    for (std::uint32_t s = 0; s < 3; ++s) {
        std::vector<T> k(checked_product(n, n, "FFT grid size overflows"), T(0));
        linalg::fft_kernel_grid(k, n, yd, xd, s);
        out.spectra.push_back(rfft2(k, n, plans, scale));
    }
    QV_CHECK(out.spectra.size() == 3, "three spectra");
    return out;
}

template <class T>
std::vector<std::complex<T>> rfft2(const std::vector<T>& values, std::size_t n, const FftPlans<T>& plans, T scale) {
    QV_CHECK(plans.n == n && values.size() == n * n, "rfft2: the grid and the plans differ in length");
    const std::size_t e = n / 2 + 1;
    std::vector<std::complex<T>> mid(n * e);
    constexpr std::size_t kRows = 16;
    // Rows go through real-to-complex transforms into n / 2 + 1 bins each; then every bin column
    // is gathered and transformed forward over n, and written as block k of the output. Each chunk
    // allocates its own FFTW buffers, so workers share only the read-only plans and write disjoint
    // rows or blocks.
    core::parallel_chunks(n, kRows, [&](std::size_t, std::size_t lo, std::size_t hi) {
        FftBuffer<T> real(n);
        FftBuffer<std::complex<T>> half(e);
        for (std::size_t r = lo; r < hi; ++r) {
            std::copy(values.begin() + static_cast<std::ptrdiff_t>(r * n),
                      values.begin() + static_cast<std::ptrdiff_t>((r + 1) * n), real.data());
            run_r2c(plans, real, half);
            std::copy(half.data(), half.data() + e, mid.begin() + static_cast<std::ptrdiff_t>(r * e));
        }
    });
    std::vector<std::complex<T>> out(e * n);
    core::parallel_chunks(e, kRows, [&](std::size_t, std::size_t lo, std::size_t hi) {
        FftBuffer<std::complex<T>> col(n), res(n);
        for (std::size_t k = lo; k < hi; ++k) {
            for (std::size_t j = 0; j < n; ++j) col[j] = mid[j * e + k];
            run_complex(plans, true, col, res);
            for (std::size_t j = 0; j < n; ++j)
                out[k * n + j] = std::complex<T>(res[j].real() * scale, res[j].imag() * scale);
        }
    });
    return out;
}

#define QV_INSTANTIATE(T)                                                                                        \
    template FftInterpGrid<T> fft_interp_nodes<T>(T, T, std::size_t, std::size_t);                              \
    template std::vector<T> four_charge_kernel_grid<T>(const FftInterpGrid<T>&);                                 \
    template FftInterpGrid<T> fft_setup_four_charge<T>(T, T, std::size_t, std::size_t);                          \
    template std::vector<T> kernel_displacements<T>(const std::vector<T>&);                                      \
    template ThreeKernelSpectra<T> fft_setup_three_kernel<T>(const FftInterpGrid<T>&);                           \
    template std::vector<std::complex<T>> rfft2<T>(const std::vector<T>&, std::size_t, const FftPlans<T>&, T);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
