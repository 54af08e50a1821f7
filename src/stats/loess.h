// LOESS: locally weighted linear or quadratic regression with tricube
// weights, optional bisquare robustness passes, and a vertex grid with cubic
// Hermite interpolation for large inputs.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::stats {

enum class LoessSurface { Interpolate, Direct };

struct LoessParams {
    double span = 0.75;
    std::size_t robust_iterations = 0;
    bool quadratic = false;
    LoessSurface surface = LoessSurface::Interpolate;

    // Internal fault for a span outside (0, 1] or a degree other than 1, 2.
    static LoessParams make(double span, std::size_t degree, LoessSurface surface, std::size_t robust_iterations);
};

struct LoessResult {
    std::vector<double> fitted;
    std::vector<double> residuals;
    std::vector<std::size_t> order;
};

LoessResult loess_fit(const LoessParams& params, const std::vector<double>& x, const std::vector<double>& y);

// Degree 1, three robustness passes, direct surface.
std::vector<double> loess_smooth(const std::vector<double>& x, const std::vector<double>& y, double span);

std::optional<LoessSurface> parse_loess_surface(const std::string& name);

// Inner steps.
std::size_t loess_window_start(const std::vector<double>& xs, std::size_t q, double x0);
std::pair<double, double> loess_local_fit(const std::vector<double>& xs, const std::vector<double>& ys,
                                          std::size_t start, std::size_t q, double x0, bool quadratic,
                                          const std::vector<double>* robustness_weights);
std::optional<std::array<double, 3>> solve_3x3(std::array<std::array<double, 3>, 3> a, std::array<double, 3> rhs);
double hermite_interpolate(const std::vector<double>& p, const std::vector<double>& y, const std::vector<double>& d,
                           double x);

}  // namespace quorvex::stats
