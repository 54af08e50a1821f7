/*
 * Checks FFT-based interpolation of the kernel q = 1/(1+d²): grid and transform-length choice,
 * Lagrange nodes, kernel layout and spectra, four-charge and three-kernel potentials against
 * direct sums, per-thread FFT lanes and their poisoning, and the grid state that decides when to
 * rebuild. In four-charge mode the potentials are combined into Z and forces by expanding |y_i -
 * y_j|². Both modes subtract n for the self terms before comparing with the exact sums.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"
#include "embed/fft_grid.h"
#include "embed/fft_grid_state.h"
#include "embed/fft_lanes.h"
#include "embed/fft_potentials.h"

using namespace quorvex;
using namespace quorvex::embed;

namespace {

struct Exact {
    std::vector<double> z;  // sum_j q_ij (j != i)
    std::vector<double> fx, fy;  // sum_j q_ij^2 (y_i - y_j)
};

Exact exact_sums(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    Exact e{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            const double dx = x[i] - x[j], dy = y[i] - y[j];
            const double q = 1.0 / (1.0 + dx * dx + dy * dy);
            e.z[i] += q;
            e.fx[i] += q * q * dx;
            e.fy[i] += q * q * dy;
        }
    return e;
}

struct Errors {
    double z_rel, force_rel;
};

// Both modes against the direct sums, on a grid of 60 boxes over +-30.
Errors fft_errors(const std::vector<double>& x, const std::vector<double>& y, std::size_t n_interp, bool three) {
    const std::size_t n = x.size();
    const Exact ex = exact_sums(x, y);
    std::vector<double> out(n * (three ? 3 : 4)), rx(n), ry(n);
    double z = 0.0;
    FftInterpGrid<double> grid;
    FftWorkspace<double> ws;
    if (three) {
        // [-30.5, 30.5] in 61 boxes gives a box width of 1 and covers points drawn on [-30, 30).
        grid = fft_interp_nodes<double>(-30.5, 30.5, 61, n_interp);
        const ThreeKernelSpectra<double> sp = fft_setup_three_kernel(grid);
        ws = fft_workspace_new<double>(grid.n_fft);
        fft_three_kernel_forces(x, y, grid, sp, ws, out);
        // Each point yields a triple: z (self term included), then the x and y forces.
        for (std::size_t i = 0; i < n; ++i) z += out[3 * i], rx[i] = out[3 * i + 1], ry[i] = out[3 * i + 2];
    } else {
        grid = fft_setup_four_charge<double>(-30.5, 30.5, 61, n_interp);
        ws = fft_workspace_new<double>(grid.n_fft);
        std::vector<double> ch(4 * n);
        for (std::size_t i = 0; i < n; ++i)
            ch[4 * i] = 1, ch[4 * i + 1] = x[i], ch[4 * i + 2] = y[i], ch[4 * i + 3] = x[i] * x[i] + y[i] * y[i];
        fft_potentials(x, y, ch, 4, grid, ws, out);
        for (std::size_t i = 0; i < n; ++i) {
            const double* p = out.data() + 4 * i;
            // With the q² kernel, (1+|y_i|²)p0 - 2 y_i·(p1,p2) + p3 = sum_j (1+|y_i-y_j|²) q_ij² =
            // sum_j q_ij; the j = i term adds 1, which is removed by subtracting n below.
            z += (1 + x[i] * x[i] + y[i] * y[i]) * p[0] - 2 * (x[i] * p[1] + y[i] * p[2]) + p[3];
            // x_i p0 - p1 = sum_j q_ij² (x_i - x_j), the force; the self term adds zero.
            rx[i] = x[i] * p[0] - p[1];
            ry[i] = y[i] * p[0] - p[2];
        }
    }
    z -= static_cast<double>(n);
    double z_ref = 0, num = 0, den = 0;
    for (std::size_t i = 0; i < n; ++i) {
        z_ref += ex.z[i];
        num += std::pow(rx[i] - ex.fx[i], 2) + std::pow(ry[i] - ex.fy[i], 2);
        den += ex.fx[i] * ex.fx[i] + ex.fy[i] * ex.fy[i];
    }
    return {std::fabs(z - z_ref) / z_ref, std::sqrt(num / den)};
}

}  // namespace

// half_extent is n_boxes × width / 2, e.g. 140 × 1.296 / 2 = 90.72; past 140 boxes the width
// becomes 2.7 × span / 140 (67.2 gives 1.296), and NaN falls back to the 50-box minimum.
TEST(FftGrid, ChoicesAndLengths) {
    struct Case {
        double half_span;
        std::uint64_t boxes;
        double width, half_extent;
    };
    const Case cases[] = {{0, 50, 1, 25},       {24, 50, 1, 25},   {24.3, 55, 1, 27.5},
                          {25, 55, 1, 27.5},    {45.3, 96, 1, 48}, {66.9, 140, 1, 70},
                          {67.2, 140, 1.296, 90.72}, {100, 140, 270.0 / 140.0, 135}, {std::nan(""), 50, 1, 25}};
    for (const Case& c : cases) {
        const FftGrid g = choose_fft_grid(c.half_span, 50);
        EXPECT_EQ(g.n_boxes, c.boxes) << c.half_span;
        EXPECT_NEAR(g.box_width, c.width, 1e-12) << c.half_span;
        EXPECT_NEAR(g.half_extent, c.half_extent, 1e-9) << c.half_span;
    }
    // With a minimum of 0 the count comes from the span alone: 17.5 gives 36.
    EXPECT_EQ(choose_fft_grid(17.5, 0).n_boxes, 36u);
    const std::pair<std::size_t, std::size_t> lengths[] = {{0, 0},     {1, 1},     {5, 6},     {9, 12},
                                                           {300, 384}, {390, 512}, {540, 768}, {840, 1024}};
    // Each expected length is at least its input, e.g. 5 to 6, 300 to 384, 390 to 512.
    for (auto [in, want] : lengths) EXPECT_EQ(fft_length(in), want) << in;
}

TEST(FftGrid, NodesKernelAndSpectrum) {
    // Three nodes per unit box sit at 1/6, 1/2 and 5/6; each denominator is the product of
    // differences to the other nodes, e.g. (1/6-1/2)(1/6-5/6) = 2/9 and (1/2-1/6)(1/2-5/6) = -1/9.
    const FftInterpGrid<double> g = fft_interp_nodes<double>(-25, 25, 50, 3);
    EXPECT_NEAR(g.box_nodes[0], 1.0 / 6, 1e-15);
    EXPECT_NEAR(g.box_nodes[1], 0.5, 1e-15);
    EXPECT_NEAR(g.box_nodes[2], 5.0 / 6, 1e-15);
    EXPECT_NEAR(g.lagrange_denominators[0], 2.0 / 9, 1e-15);
    EXPECT_NEAR(g.lagrange_denominators[1], -1.0 / 9, 1e-15);
    EXPECT_NEAR(g.lagrange_denominators[2], 2.0 / 9, 1e-15);
    // 50 boxes × 3 nodes give 150 nodes; n_fft is 384, matching fft_length(300) for twice the node
    // count.
    ASSERT_EQ(g.x_nodes.size(), 150u);
    EXPECT_EQ(g.n_fft, 384u);
    EXPECT_NEAR(g.x_nodes[0], -25 + 1.0 / 6, 1e-12);
    EXPECT_NEAR(g.x_nodes[149], 25 - 1.0 / 6, 1e-10);

    // Four unit boxes with two nodes each give spacing h = 0.5 and m = 8 nodes; zero lag sits at
    // (m, m), where q² = 1.
    const FftInterpGrid<double> s = fft_interp_nodes<double>(-2, 2, 4, 2);
    const std::vector<double> k = four_charge_kernel_grid(s);
    const std::size_t m = s.n_nodes(), n = s.n_fft;
    const double h = 0.5;
    EXPECT_DOUBLE_EQ(k[m * n + m], 1.0);
    EXPECT_NEAR(k[(m + 1) * n + m], 1.0 / std::pow(1 + h * h, 2), 1e-15);
    EXPECT_NEAR(k[m * n + m - 1], 1.0 / std::pow(1 + h * h, 2), 1e-15);
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) {
            EXPECT_EQ(k[r * n + c], k[c * n + r]);
            // Only lags within ±(m-1) of the centre are filled: row and column 0 and indices from
            // 2m on stay zero, and the grid is symmetric.
            if (r == 0 || c == 0 || r >= 2 * m || c >= 2 * m) EXPECT_EQ(k[r * n + c], 0.0);
        }

    const std::size_t len = 12;
    const FftPlans<double> plans = fft_plans_new<double>(len);
    // A constant scaled by 1/len² has 1 in the DC bin and zero elsewhere; the half spectrum holds
    // (len/2+1) × len bins.
    const std::vector<std::complex<double>> ones =
        rfft2(std::vector<double>(len * len, 1.0), len, plans, 1.0 / (len * len));
    ASSERT_EQ(ones.size(), (len / 2 + 1) * len);
    EXPECT_NEAR(ones[0].real(), 1.0, 1e-12);
    for (std::size_t i = 1; i < ones.size(); ++i) EXPECT_LT(std::abs(ones[i]), 1e-12);
    std::vector<double> spike(len * len, 0.0);
    spike[3 * len + 5] = 1.0;
    // A unit spike with scale 1 has magnitude 1 in every bin.
    for (const auto& v : rfft2(spike, len, plans, 1.0)) EXPECT_NEAR(std::abs(v), 1.0, 1e-12);
}

TEST(FftPotentials, SmallCasesAndChecks) {
    const FftInterpGrid<double> g = fft_setup_four_charge<double>(-5, 5, 10, 3);
    FftWorkspace<double> ws = fft_workspace_new<double>(g.n_fft);
    const double h = g.x_nodes[1] - g.x_nodes[0];
    // A point on a node returns its charges.
    {
        // A point exactly on a node puts all its weight on that node, and the zero-lag kernel is
        // 1, so each output equals its charge.
        std::vector<double> x{g.x_nodes[7]}, y{g.y_nodes[4]}, ch{1, 2, 3, 4}, out(4);
        fft_potentials(x, y, ch, 4, g, ws, out);
        for (int t = 0; t < 4; ++t) EXPECT_NEAR(out[t], ch[t], 1e-9);
    }
    // Two points a rows and b columns apart.
    {
        const std::size_t a = 2, b = 5;
        std::vector<double> x{g.x_nodes[3], g.x_nodes[3 + b]}, y{g.y_nodes[10], g.y_nodes[10 + a]};
        std::vector<double> ch, out(8);
        for (int i = 0; i < 2; ++i) ch.insert(ch.end(), {1.0, x[i], y[i], x[i] * x[i] + y[i] * y[i]});
        fft_potentials(x, y, ch, 4, g, ws, out);
        // Each point sees its own unit charge through q² = 1, plus the other's through q² at
        // distance sqrt((a h)² + (b h)²).
        const double want = 1 + 1 / std::pow(1 + std::pow(a * h, 2) + std::pow(b * h, 2), 2);
        EXPECT_NEAR(out[0], want, 1e-9);
        EXPECT_NEAR(out[4], want, 1e-9);
    }
    const std::vector<double> one{0.0}, unit{1, 0, 0, 0};
    // bad holds 5 entries instead of 4 per point, and other is sized for twice the grid's n_fft;
    // both calls must raise core::Fault.
    std::vector<double> bad(5), out4(4);
    auto mismatch = [&] { fft_potentials(one, one, unit, 4, g, ws, bad); };
    EXPECT_THROW(mismatch(), core::Fault);
    FftWorkspace<double> other = fft_workspace_new<double>(g.n_fft * 2);
    auto wrong_ws = [&] { fft_potentials(one, one, unit, 4, g, other, out4); };
    EXPECT_THROW(wrong_ws(), core::Fault);
    // Three-kernel mode: a point on a node gives 1, 0, 0; a point below the
    // grid is placed in box 0 with a negative in-box position.
    const ThreeKernelSpectra<double> sp = fft_setup_three_kernel(g);
    std::vector<double> x{g.x_nodes[7], -5.2}, y{g.y_nodes[4], -5.1}, out(6);
    fft_three_kernel_forces(x, y, g, sp, ws, out);
    // The 1e-3 tolerance allows for interpolating the second point from outside the grid's extent
    // of ±5.
    EXPECT_NEAR(out[0], 1.0 + 1.0 / (1.0 + std::pow(x[0] - x[1], 2) + std::pow(y[0] - y[1], 2)), 1e-3);
    EXPECT_EQ(ws.point_boxes[1].box_col, 0u);
    EXPECT_LT(ws.point_boxes[1].frac_x, 0.0);
}

TEST(FftPotentials, AgreeWithDirectSums) {
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> u(-30, 30);
    std::vector<double> x(3000), y(3000);
    for (std::size_t i = 0; i < 3000; ++i) x[i] = u(rng), y[i] = u(rng);
    // With 3 nodes per box both modes must reach 1% on Z and 10% on forces; with 7 nodes, 1e-4 and
    // 0.2%.
    for (bool three : {false, true}) {
        const Errors coarse = fft_errors(x, y, 3, three);
        EXPECT_LT(coarse.z_rel, 0.01) << three;
        EXPECT_LT(coarse.force_rel, 0.10) << three;
        const Errors fine = fft_errors(x, y, 7, three);
        EXPECT_LT(fine.z_rel, 1e-4) << three;
        EXPECT_LT(fine.force_rel, 2e-3) << three;
    }
}

TEST(FftLanes, LanesAndTransforms) {
    const std::size_t threads = core::num_threads();
    // Lanes follow the thread count in effect when they are made: 8 threads give 8 lanes, each
    // with 384/2+1 = 193 bins; the caller's count is restored afterwards.
    core::set_num_threads(8);
    FftWorkspace<double> ws = fft_workspace_new<double>(384);
    ensure_fft_lanes(ws);
    EXPECT_EQ(ws.lanes.size(), 8u);
    EXPECT_EQ(ws.lanes[0]->lane.half_spectrum.size(), 193u);
    core::set_num_threads(threads);
    // c2r ignores the imaginary parts of the first and last bins.
    FftLane<double>& lane = ws.lanes[0]->lane;
    std::mt19937_64 rng(1);
    std::normal_distribution<double> g;
    for (std::size_t k = 0; k < 193; ++k) lane.half_spectrum[k] = {g(rng), g(rng)};
    std::vector<std::complex<double>> saved(lane.half_spectrum.data(), lane.half_spectrum.data() + 193);
    run_c2r(lane.plans, lane.half_spectrum, lane.real_out);
    std::vector<double> first(lane.real_out.data(), lane.real_out.data() + 384);
    for (std::size_t k = 0; k < 193; ++k) lane.half_spectrum[k] = saved[k];
    // Clearing the imaginary parts of bins 0 and 192 must leave the output unchanged; for an even
    // length those bins carry only real parts.
    lane.half_spectrum[0] = {saved[0].real(), 0.0};
    lane.half_spectrum[192] = {saved[192].real(), 0.0};
    run_c2r(lane.plans, lane.half_spectrum, lane.real_out);
    for (std::size_t i = 0; i < 384; ++i) EXPECT_NEAR(lane.real_out[i], first[i], 1e-9);
    // A lane whose holder failed stays unusable.
    try {
        // The guard is destroyed while core::fail unwinds; the next lock must then throw a Fault
        // that names the poisoned mutex instead of handing the lane out.
        auto guard = lock_fft_lane(ws.lanes);
        core::fail("boom");
    } catch (const core::Fault&) {
    }
    try {
        auto guard = lock_fft_lane(ws.lanes);
        FAIL() << "a poisoned lane was handed out";
    } catch (const core::Fault& f) {
        EXPECT_NE(std::string(f.what()).find("FFT lane mutex poisoned"), std::string::npos);
    }
}

TEST(FftGridState, HalfSpan) {
    // The half span is the largest absolute coordinate over both axes: max(3, 1, 2, 1) = 3.
    EXPECT_EQ(fft_half_span<double>({-3, 1}, {2, -1}), 3.0);
    EXPECT_EQ(fft_half_span<double>({0.5}, {-4}), 4.0);
    EXPECT_EQ(fft_half_span<float>({1, 2}, {7, 0}), 7.0f);
    // A NaN first coordinate makes the span NaN, which gives the smallest grid.
    const double nan_span = fft_half_span<double>({std::nan(""), 1}, {2, 3});
    EXPECT_TRUE(std::isnan(nan_span));
    FftGridState<double> s;
    // The refresh also stores the 50-box grid in the state.
    EXPECT_EQ(refresh_fft_grid(s, nan_span, 3, false).n_boxes, 50u);
    EXPECT_EQ(s.grid->n_boxes, 50u);
}

// The grid follows the layout's extent: built at the first epoch, kept while
// the box count holds and the points stay inside the inner boxes, rebuilt
// (keeping workspace and lanes) when they reach the outermost box, rebuilt
// with a fresh workspace when the box count changes.
TEST(FftGridState, RebuildsAndLaneReuse) {
    const std::size_t threads = core::num_threads();
    core::set_num_threads(3);
    for (bool three : {false, true}) {
        SCOPED_TRACE(three ? "three-kernel" : "four-charge");
        FftGridState<double> s;
        // Potentials of three points spread over the layout, through a
        // state's current grid and workspace (the lanes come with the first
        // call); reused lanes must give what a freshly built state gives.
        auto potentials = [&](FftGridState<double>& st, double span) {
            // Three points at fixed fractions of the span, two reaching 0.9 span; outputs are
            // compared bitwise with a state built fresh at built_at, so reused workspace and lanes
            // must not change a single bit.
            std::vector<double> x{-0.5 * span, 0.9 * span, 0.1}, y{0.3, -0.9 * span, 0.8 * span}, out(three ? 9 : 12);
            if (three) {
                fft_three_kernel_forces(x, y, *st.grid, *st.spectra, *st.workspace, out);
                return out;
            }
            std::vector<double> ch;
            for (int i = 0; i < 3; ++i) ch.insert(ch.end(), {1.0, x[i], y[i], x[i] * x[i] + y[i] * y[i]});
            fft_potentials(x, y, ch, 4, *st.grid, *st.workspace, out);
            return out;
        };
        auto check = [&](double span, double built_at) {
            FftGridState<double> fresh;
            refresh_fft_grid(fresh, built_at, 3, three);
            EXPECT_EQ(potentials(s, span), potentials(fresh, span)) << span;
        };

        // The first refresh always builds: one rebuild, spectra only in three-kernel mode, and no
        // lanes until a potentials call makes one per thread, three here.
        EXPECT_EQ(refresh_fft_grid(s, 10.0, 3, three).n_boxes, 50u);
        ASSERT_TRUE(s.grid && s.workspace);
        EXPECT_EQ(s.spectra.has_value(), three);
        EXPECT_EQ(s.rebuilds, 1u);
        EXPECT_TRUE(s.workspace->lanes.empty());
        check(10.0, 10.0);
        ASSERT_EQ(s.workspace->lanes.size(), 3u);
        const FftLaneSlot<double>* lane = s.workspace->lanes[0].get();

        // Same count, inside the inner boxes (the outermost box starts at 24).
        for (double span : {20.0, 23.9}) {
            EXPECT_EQ(refresh_fft_grid(s, span, 3, three).n_boxes, 50u);
            EXPECT_EQ(s.rebuilds, 1u) << span;
        }
        // Same count, in the outermost box: a new grid, the same lanes.
        EXPECT_EQ(refresh_fft_grid(s, 24.0, 3, three).n_boxes, 50u);
        EXPECT_EQ(s.rebuilds, 2u);
        EXPECT_EQ(s.workspace->lanes.size(), 3u);
        EXPECT_EQ(s.workspace->lanes[0].get(), lane);
        check(23.0, 24.0);

        // More boxes: a new workspace of the new length, whose lanes the next call makes.
        EXPECT_EQ(refresh_fft_grid(s, 30.0, 3, three).n_boxes, 65u);
        EXPECT_EQ(s.rebuilds, 3u);
        // 65 boxes × 3 nodes give 195 nodes; twice that is 390, which fft_length turns into 512.
        EXPECT_EQ(s.workspace->n_fft, 512u);
        EXPECT_TRUE(s.workspace->lanes.empty());
        check(30.0, 30.0);
        EXPECT_EQ(s.workspace->lanes[0]->lane.real_in.size(), 512u);

        // Beyond 140 boxes the width follows the span, but only at a rebuild
        // (the rule does not depend on the mode: checked once).
        if (three) continue;
        EXPECT_EQ(refresh_fft_grid(s, 67.2, 3, three).n_boxes, 140u);
        EXPECT_EQ(s.rebuilds, 4u);
        EXPECT_NEAR(s.grid->box_width, 1.296, 1e-12);
        ensure_fft_lanes(*s.workspace);
        lane = s.workspace->lanes[0].get();
        // At 80 the chosen grid would have width 80 × 2.7/140, but the points stay inside the
        // stored grid's inner boxes, so neither the width 1.296 nor the rebuild count changes.
        const FftGrid wider = refresh_fft_grid(s, 80.0, 3, three);
        EXPECT_NEAR(wider.box_width, 80.0 * 2.7 / 140, 1e-12);
        EXPECT_EQ(s.rebuilds, 4u);
        EXPECT_NEAR(s.grid->box_width, 1.296, 1e-12);  // edge of the outermost box: 89.424
        // 89.5 passes 89.424 = 90.72 - 1.296, forcing a rebuild at width 89.5 × 2.7/140; the box
        // count holds, so the lanes are kept.
        EXPECT_EQ(refresh_fft_grid(s, 89.5, 3, three).n_boxes, 140u);
        EXPECT_EQ(s.rebuilds, 5u);
        EXPECT_NEAR(s.grid->box_width, 89.5 * 2.7 / 140, 1e-12);
        EXPECT_EQ(s.workspace->lanes[0].get(), lane);
    }
    core::set_num_threads(threads);
}
