/*
 * Computes kernel sums for every point by interpolation on a node grid: each point gets a box and
 * Lagrange weights, its charges are spread onto the nodes of its box, the node grid is convolved
 * with a kernel spectrum through row and column FFTs, and the node results are interpolated back
 * with the same weights. Both public entry points run the same chain: locate_points, spread,
 * row_transforms, a per-frequency column step, inverse_rows and gather. They differ only in the
 * column step and in the layout of column_results. Every intermediate array lives in the
 * FftWorkspace and is reassigned on each call, so one workspace serves one call at a time.
 */
#include "embed/fft_potentials.h"

#include <algorithm>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/saturate.h"

namespace quorvex::embed {

namespace {

// Steps shared by both modes: boxes and weights of every point and the
// counting sort of the points by box row.
template <class T>
void locate_points(const std::vector<T>& x, const std::vector<T>& y, const FftInterpGrid<T>& grid,
                   FftWorkspace<T>& ws) {
    // n counts points from x alone; y may be longer and its extra entries are ignored.
    const std::size_t n = x.size(), ni = grid.n_interp, nb = grid.n_boxes;
    QV_CHECK(y.size() >= n, "fewer y than x coordinates");
    // point_order and box_row_starts hold point indices as 32-bit values, so a point count beyond
    // uint32 is refused here.
    QV_CHECK(n <= 0xFFFFFFFFu, "too many points for the FFT grid");
    ws.point_boxes.assign(n, PointBox<T>{});
    ws.point_order.assign(n, 0);
    ws.x_weights.assign(n * ni, T(0));
    ws.y_weights.assign(n * ni, T(0));
    // Finds the box along one axis and the offset inside it in box widths. Example: grid_min 0,
    // box_width 2 and v 5 give u 2.5, box 2 and frac (5 - 4) / 2 = 0.5. The box is capped at nb -
    // 1, so a coordinate at or past the upper edge lands in the last box with frac of 1 or more.
    auto locate = [&](T v, std::uint64_t& box, T& frac) {
        const T u = (v - grid.grid_min) / grid.box_width;
        box = std::min<std::uint64_t>(core::saturate_cast<std::uint64_t>(u), nb - 1);
        frac = (v - (static_cast<T>(box) * grid.box_width + grid.grid_min)) / grid.box_width;
    };
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            PointBox<T>& pb = ws.point_boxes[i];
            // Rows follow y and columns follow x; spread and gather rely on this pairing when they
            // index node rows by box_row.
            locate(y[i], pb.box_row, pb.frac_y);
            locate(x[i], pb.box_col, pb.frac_x);
            // Weight j is the Lagrange basis polynomial of node j evaluated at the offset: the
            // product of (frac - node k) over every other node k, divided by the grid's
            // denominator for j. Weights are stored point-major, ni per point.
            for (std::size_t j = 0; j < ni; ++j) {
                T wx = T(1), wy = T(1);
                for (std::size_t k = 0; k < ni; ++k) {
                    if (k == j) continue;
                    wx *= pb.frac_x - grid.box_nodes[k];
                    wy *= pb.frac_y - grid.box_nodes[k];
                }
                ws.x_weights[i * ni + j] = wx / grid.lagrange_denominators[j];
                ws.y_weights[i * ni + j] = wy / grid.lagrange_denominators[j];
            }
        },
        1024);
    // Counting sort by box row: counts go one slot to the right, the prefix sum turns them into
    // each row's first position, and a per-row cursor places points in increasing index order.
    // Example: rows 1, 0, 1 with nb 2 give counts 0, 1, 2, starts 0, 1, 3 and order 1, 0, 2.
    ws.box_row_starts.assign(nb + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++ws.box_row_starts[ws.point_boxes[i].box_row + 1];
    for (std::size_t b = 0; b < nb; ++b) ws.box_row_starts[b + 1] += ws.box_row_starts[b];
    // The cursor copies the first nb starts and advances as points are placed, leaving
    // box_row_starts intact for spread.
    std::vector<std::uint32_t> cursor(ws.box_row_starts.begin(), ws.box_row_starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i) ws.point_order[cursor[ws.point_boxes[i].box_row]++] = static_cast<std::uint32_t>(i);
}

// Spreads `n_values` charges per point (unit charges when `charges` is null)
// onto the node grid, one task per box row.
template <class T>
void spread(const std::vector<T>* charges, std::size_t n_values, const FftInterpGrid<T>& grid, FftWorkspace<T>& ws) {
    const std::size_t ni = grid.n_interp, m = grid.n_nodes();
    // Node-major layout: value t of node (row, col) sits at (row * m + col) * n_values + t, zeroed
    // before the sums.
    ws.node_charges.assign(n_values * m * m, T(0));
    // Task b writes only node rows b * ni to b * ni + ni - 1, the rows of its own box row, so
    // tasks touch disjoint parts of node_charges and add without locks; the sort by box row
    // supplies each task's points.
    core::parallel_for(0, grid.n_boxes, [&](std::size_t b) {
        T* rows = ws.node_charges.data() + b * ni * m * n_values;
        for (std::uint32_t k = ws.box_row_starts[b]; k < ws.box_row_starts[b + 1]; ++k) {
            const std::uint32_t p = ws.point_order[k];
            const std::size_t col0 = ws.point_boxes[p].box_col * ni;
            for (std::size_t d = 0; d < ni; ++d) {
                const T wy = ws.y_weights[p * ni + d];
                for (std::size_t j = 0; j < ni; ++j) {
                    const T w = ws.x_weights[p * ni + j] * wy;
                    T* node = rows + (d * m + col0 + j) * n_values;
                    // With no charge vector each point carries charge 1 in slot 0 only, which is
                    // how the three-kernel mode calls it with n_values 1.
                    if (charges == nullptr)
                        node[0] += w;
                    else
                        for (std::size_t t = 0; t < n_values; ++t) node[t] += w * (*charges)[p * n_values + t];
                }
            }
        }
    });
}

// Row transforms of the m node rows, `n_values` values per node.
template <class T>
void row_transforms(std::size_t n_values, const FftInterpGrid<T>& grid, FftWorkspace<T>& ws) {
    // e is the bin count of a real transform of length n; n 16 gives 9.
    const std::size_t m = grid.n_nodes(), n = grid.n_fft, e = n / 2 + 1;
    ws.row_spectra.assign(n_values * m * e, std::complex<T>());
    core::parallel_for(0, m, [&](std::size_t r) {
        auto guard = lock_fft_lane(ws.lanes);
        FftLane<T>& lane = guard->lane();
        for (std::size_t t = 0; t < n_values; ++t) {
            for (std::size_t c = 0; c < m; ++c) lane.real_in[c] = ws.node_charges[(r * m + c) * n_values + t];
            // The node row is zero-padded to the transform length; later steps keep indices m to
            // 2m - 1 of each result, so n_fft must be at least 2m.
            std::fill(lane.real_in.data() + m, lane.real_in.data() + n, T(0));
            run_r2c(lane.plans, lane.real_in, lane.half_spectrum);
            // Row r, value t starts at (r * n_values + t) * e; the column step reads frequency k
            // of each row from there.
            std::copy(lane.half_spectrum.data(), lane.half_spectrum.data() + e,
                      ws.row_spectra.begin() + static_cast<std::ptrdiff_t>((r * n_values + t) * e));
        }
    });
}

// Inverse row transforms of the convolved columns; `at(k, t, r)` gives the
// index of frequency k, value t, node row r in column_results.
template <class T, class At>
void inverse_rows(std::size_t n_values, const FftInterpGrid<T>& grid, FftWorkspace<T>& ws, At&& at) {
    const std::size_t m = grid.n_nodes(), n = grid.n_fft, e = n / 2 + 1;
    // Same node-major layout as node_charges, so gather reads it with spread's indexing.
    ws.node_potentials.assign(n_values * m * m, T(0));
    core::parallel_for(0, m, [&](std::size_t r) {
        auto guard = lock_fft_lane(ws.lanes);
        FftLane<T>& lane = guard->lane();
        for (std::size_t t = 0; t < n_values; ++t) {
            // The at callback hides the mode-specific order of column_results; each caller passes
            // a lambda matching how its column step wrote it.
            for (std::size_t k = 0; k < e; ++k) lane.half_spectrum[k] = ws.column_results[at(k, t, r)];
            run_c2r(lane.plans, lane.half_spectrum, lane.real_out);
            // Outputs m to 2m - 1 become the potentials of node columns 0 to m - 1, the same
            // window the column step keeps.
            for (std::size_t c = 0; c < m; ++c) ws.node_potentials[(r * m + c) * n_values + t] = lane.real_out[m + c];
        }
    });
}

// Interpolates the node values back to the points.
template <class T>
void gather(std::size_t n_values, const FftInterpGrid<T>& grid, FftWorkspace<T>& ws, std::vector<T>& out) {
    // n comes from point_boxes, so gather works on the points of the latest locate_points call.
    const std::size_t n = ws.point_boxes.size(), ni = grid.n_interp, m = grid.n_nodes();
    core::parallel_for(
        0, n,
        [&](std::size_t p) {
            T* o = out.data() + p * n_values;
            std::fill(o, o + n_values, T(0));
            const std::size_t row0 = ws.point_boxes[p].box_row * ni, col0 = ws.point_boxes[p].box_col * ni;
            for (std::size_t d = 0; d < ni; ++d)
                for (std::size_t j = 0; j < ni; ++j) {
                    // These are spread's weights, so gather is its transpose: a node reaches a
                    // point with the factor the point's charge reached that node with.
                    const T w = ws.x_weights[p * ni + j] * ws.y_weights[p * ni + d];
                    const T* node = ws.node_potentials.data() + ((row0 + d) * m + col0 + j) * n_values;
                    for (std::size_t t = 0; t < n_values; ++t) o[t] += w * node[t];
                }
        },
        1024);
}

template <class T>
void check_call(const FftInterpGrid<T>& grid, const FftWorkspace<T>& ws, std::size_t out_len, std::size_t want) {
    QV_CHECK(ws.n_fft == grid.n_fft, "Workspace n_fft does not match grid");
    QV_CHECK(out_len == want, "Output buffer size mismatch");
    QV_CHECK(grid.n_boxes >= 1 && grid.n_interp >= 1, "the FFT grid has no nodes");
}

}  // namespace

template <class T>
void fft_potentials(const std::vector<T>& x, const std::vector<T>& y, const std::vector<T>& charges,
                    std::size_t n_charges, const FftInterpGrid<T>& grid, FftWorkspace<T>& ws, std::vector<T>& out) {
    const std::size_t n = x.size();
    // out must hold exactly n_charges values per point.
    check_call(grid, ws, out.size(), n * n_charges);
    QV_CHECK(charges.size() >= n * n_charges, "fewer charges than points");
    const std::size_t m = grid.n_nodes(), nf = grid.n_fft, e = nf / 2 + 1;
    // The kernel spectrum is e x nf: row k holds the nf column-frequency factors for row frequency
    // k.
    QV_CHECK(grid.kernel_spectrum.size() == e * nf, "the grid has no four-charge kernel spectrum");
    ensure_fft_lanes(ws);
    locate_points(x, y, grid, ws);
    spread(&charges, n_charges, grid, ws);
    row_transforms(n_charges, grid, ws);
    ws.column_results.assign(n_charges * e * m, std::complex<T>());
    // One task per pair of charge value t and row frequency k, with tk = t * e + k; e 9 and tk 20
    // give t 2 and k 2.
    core::parallel_for(0, n_charges * e, [&](std::size_t tk) {
        const std::size_t t = tk / e, k = tk % e;
        auto guard = lock_fft_lane(ws.lanes);
        FftLane<T>& lane = guard->lane();
        // Frequency k of every node row forms a column, zero-padded to nf; the complex transforms
        // then finish the 2D transform along the other axis.
        for (std::size_t r = 0; r < m; ++r) lane.col_a[r] = ws.row_spectra[(r * n_charges + t) * e + k];
        std::fill(lane.col_a.data() + m, lane.col_a.data() + nf, std::complex<T>());
        run_complex(lane.plans, true, lane.col_a, lane.col_b);
        // The pointwise product in frequency is the convolution with the kernel; after the
        // inverse, indices m to 2m - 1 are kept.
        for (std::size_t j = 0; j < nf; ++j) lane.col_b[j] *= grid.kernel_spectrum[k * nf + j];
        run_complex(lane.plans, false, lane.col_b, lane.col_a);
        // column_results is ordered value, frequency, node row, matching the at lambda below.
        std::copy(lane.col_a.data() + m, lane.col_a.data() + 2 * m,
                  ws.column_results.begin() + static_cast<std::ptrdiff_t>((t * e + k) * m));
    });
    inverse_rows(n_charges, grid, ws, [&](std::size_t k, std::size_t t, std::size_t r) { return (t * e + k) * m + r; });
    gather(n_charges, grid, ws, out);
}

template <class T>
void fft_three_kernel_forces(const std::vector<T>& x, const std::vector<T>& y, const FftInterpGrid<T>& grid,
                             const ThreeKernelSpectra<T>& spectra, FftWorkspace<T>& ws, std::vector<T>& out) {
    const std::size_t n = x.size();
    check_call(grid, ws, out.size(), n * 3);
    const std::size_t m = grid.n_nodes(), nf = grid.n_fft, e = nf / 2 + 1;
    QV_CHECK(spectra.spectra.size() == 3, "three spectra");
    for (const auto& s : spectra.spectra) QV_CHECK(s.size() == e * nf, "a kernel spectrum of another length");
    ensure_fft_lanes(ws);
    locate_points(x, y, grid, ws);
    // Unit charges give one value per node, so row_spectra holds one spectrum per node row.
    spread<T>(nullptr, 1, grid, ws);
    row_transforms(1, grid, ws);
    ws.column_results.assign(3 * e * m, std::complex<T>());
    core::parallel_for(0, e, [&](std::size_t k) {
        auto guard = lock_fft_lane(ws.lanes);
        FftLane<T>& lane = guard->lane();
        for (std::size_t r = 0; r < m; ++r) lane.col_a[r] = ws.row_spectra[r * e + k];
        std::fill(lane.col_a.data() + m, lane.col_a.data() + nf, std::complex<T>());
        run_complex(lane.plans, true, lane.col_a, lane.col_b);
        // col_b holds the forward transform and must survive all three products, so each product
        // goes to col_a and its inverse to col_c.
        for (std::size_t s = 0; s < 3; ++s) {
            const auto& spec = spectra.spectra[s];
            for (std::size_t j = 0; j < nf; ++j) lane.col_a[j] = lane.col_b[j] * spec[k * nf + j];
            run_complex(lane.plans, false, lane.col_a, lane.col_c);
            std::copy(lane.col_c.data() + m, lane.col_c.data() + 2 * m,
                      ws.column_results.begin() + static_cast<std::ptrdiff_t>((k * 3 + s) * m));
        }
    });
    // Here column_results is ordered frequency, kernel, node row; out ends with three values per
    // point in kernel order.
    inverse_rows(3, grid, ws, [&](std::size_t k, std::size_t s, std::size_t r) { return (k * 3 + s) * m + r; });
    gather(3, grid, ws, out);
}

#define QV_INSTANTIATE(T)                                                                                        \
    template void fft_potentials<T>(const std::vector<T>&, const std::vector<T>&, const std::vector<T>&,         \
                                    std::size_t, const FftInterpGrid<T>&, FftWorkspace<T>&, std::vector<T>&);    \
    template void fft_three_kernel_forces<T>(const std::vector<T>&, const std::vector<T>&, const FftInterpGrid<T>&, \
                                             const ThreeKernelSpectra<T>&, FftWorkspace<T>&, std::vector<T>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
