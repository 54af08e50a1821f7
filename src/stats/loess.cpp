/*
 * Fits a LOESS curve to (x, y) pairs. Finite pairs are sorted by x. Each fitted position takes the
 * q nearest sorted points, found by a binary search, and a tricube-weighted linear or quadratic
 * least-squares fit in scaled coordinates gives the value and slope there. With the interpolate
 * surface and at least 256 points, fits run only at a grid of vertices and cubic Hermite
 * interpolation fills in every point. Robustness passes turn residuals into bisquare weights and
 * refit every point; `order` maps the sorted results back to input positions.
 */
#include "stats/loess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/text.h"
#include "stats/vector_helpers.h"

namespace quorvex::stats {

namespace {

void check_span(double span) { QV_CHECK(span > 0 && span <= 1, "Span must be between 0 and 1"); }

// Total order of doubles (-0 before +0, NaN last by sign and payload).
std::int64_t total_order_key(double v) {
    std::int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // For a negative input the sign spread by the arithmetic shift, moved right one bit, sets
    // every bit but the sign, so the XOR flips the magnitude and larger negatives get smaller
    // keys; non-negative inputs pass unchanged.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

LoessParams LoessParams::make(double span, std::size_t degree, LoessSurface surface, std::size_t robust_iterations) {
    check_span(span);
    QV_CHECK(degree == 1 || degree == 2, "Only linear (1) and quadratic (2) supported");
    LoessParams p;
    p.span = span;
    p.robust_iterations = robust_iterations;
    // Degree is kept only as this flag, already checked to be 1 or 2.
    p.quadratic = degree == 2;
    p.surface = surface;
    return p;
}

std::size_t loess_window_start(const std::vector<double>& xs, std::size_t q, double x0) {
    const std::size_t k = xs.size();
    if (q >= k) return 0;
    std::size_t lo = 0;
    std::size_t hi = k - q;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // xs[mid + q] stays in range because mid < k - q.
        if (std::fabs(x0 - xs[mid]) > std::fabs(xs[mid + q] - x0)) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Gaussian elimination with partial pivoting on by-value copies, then back substitution; any pivot
// below 1e-12 in magnitude counts as singular and yields nullopt, which sends the caller to the
// linear fit.
std::optional<std::array<double, 3>> solve_3x3(std::array<std::array<double, 3>, 3> a, std::array<double, 3> r) {
    constexpr double tiny = 1e-12;
    std::size_t piv = 0;
    for (std::size_t i = 1; i < 3; ++i)
        if (std::fabs(a[i][0]) > std::fabs(a[piv][0])) piv = i;
    std::swap(a[0], a[piv]);
    std::swap(r[0], r[piv]);
    if (std::fabs(a[0][0]) < tiny) return std::nullopt;
    for (std::size_t i = 1; i < 3; ++i) {
        const double f = a[i][0] / a[0][0];
        for (std::size_t j = 0; j < 3; ++j) a[i][j] -= f * a[0][j];
        r[i] -= f * r[0];
    }
    // Second pivot swap, so the larger remaining entry of column 1 is used.
    if (std::fabs(a[2][1]) > std::fabs(a[1][1])) {
        std::swap(a[1], a[2]);
        std::swap(r[1], r[2]);
    }
    if (std::fabs(a[1][1]) < tiny) return std::nullopt;
    {
        const double f = a[2][1] / a[1][1];
        for (std::size_t j = 1; j < 3; ++j) a[2][j] -= f * a[1][j];
        r[2] -= f * r[1];
    }
    if (std::fabs(a[2][2]) < tiny) return std::nullopt;
    std::array<double, 3> x{};
    x[2] = r[2] / a[2][2];
    x[1] = (r[1] - a[1][2] * x[2]) / a[1][1];
    x[0] = (r[0] - a[0][1] * x[1] - a[0][2] * x[2]) / a[0][0];
    return x;
}

// Returns the fitted value at x0 and the slope in x units. Positions are scaled to u = (x - x0) /
// h, where h is the distance to the farther window end, so that end gets |u| = 1 and tricube
// weight 0. The optional robustness weights multiply the tricube weights.
std::pair<double, double> loess_local_fit(const std::vector<double>& xs, const std::vector<double>& ys,
                                          std::size_t start, std::size_t q, double x0, bool quadratic,
                                          const std::vector<double>* rw) {
    const std::size_t k = xs.size();
    const std::size_t end = std::min(k, start + q);
    if (start >= end) return {0.0, 0.0};
    const auto window_mean = [&] {
        double s = 0.0;
        for (std::size_t i = start; i < end; ++i) s += ys[i];
        return s / static_cast<double>(end - start);
    };
    const double h = std::max(xs[end - 1] - x0, x0 - xs[start]);
    // Every window x equals x0 (or h is NaN): no scale exists, so the plain window mean with slope
    // 0 is used.
    if (!(h > 0)) return {window_mean(), 0.0};
    const double inv_h = 1.0 / h;
    double sw = 0, su = 0, su2 = 0, su3 = 0, su4 = 0, sy = 0, suy = 0, su2y = 0;
    for (std::size_t i = start; i < end; ++i) {
        const double u = (xs[i] - x0) * inv_h;
        const double au = std::fabs(u);
        if (au >= 1.0) continue;
        const double t = 1.0 - au * au * au;
        double w = t * t * t;
        if (rw) w *= (*rw)[i];
        if (w <= 0) continue;
        const double u2 = u * u;
        sw += w;
        su += w * u;
        su2 += w * u2;
        su3 += w * u2 * u;
        su4 += w * u2 * u2;
        sy += w * ys[i];
        suy += w * u * ys[i];
        su2y += w * u2 * ys[i];
    }
    if (sw <= 0) return {window_mean(), 0.0};
    // Moments are normalised by the weight sum, so the normal equations below have 1 as their
    // leading entry.
    const double s1 = su / sw, s2 = su2 / sw, s3 = su3 / sw, s4 = su4 / sw;
    const double t0 = sy / sw, t1 = suy / sw, t2 = su2y / sw;
    // A quadratic needs at least three points; otherwise, or when the solve fails, the linear fit
    // below is used.
    if (quadratic && end - start > 2) {
        const auto sol = solve_3x3({{{1.0, s1, s2}, {s1, s2, s3}, {s2, s3, s4}}}, {t0, t1, t2});
        // The coefficient of u is divided by h to turn it into a slope per unit of x.
        if (sol) return {(*sol)[0], (*sol)[1] / h};
    }
    const double d = s2 - s1 * s1;
    // Weighted variance of u near zero. Example: window xs {1,2,3}, x0 2 gives u -1, 0, 1; both
    // ends weigh 0, so s1 = s2 = 0 and the weighted mean t0 is returned.
    if (std::fabs(d) < 1e-12) return {t0, 0.0};
    const double b1 = (t1 - s1 * t0) / d;
    const double b0 = t0 - s1 * b1;
    return {b0, b1 / h};
}

// p must be ascending. Outside [p[0], p[n-1]] the end value is extended along the end slope;
// inside, upper_bound minus one picks the interval, clamped to n - 2 so x equal to the last vertex
// still has a right neighbour.
double hermite_interpolate(const std::vector<double>& p, const std::vector<double>& y, const std::vector<double>& d,
                           double x) {
    const std::size_t n = p.size();
    QV_CHECK(n > 0 && y.size() >= n && d.size() >= n, "Hermite interpolation needs a value and slope per vertex");
    if (n == 1) return y[0];
    if (x <= p[0]) return y[0] + (x - p[0]) * d[0];
    if (x >= p[n - 1]) return y[n - 1] + (x - p[n - 1]) * d[n - 1];
    std::size_t i = static_cast<std::size_t>(std::upper_bound(p.begin(), p.end(), x) - p.begin());
    i = i == 0 ? 0 : i - 1;
    i = std::min(i, n - 2);
    const double delta = p[i + 1] - p[i];
    if (delta <= 0) return y[i];
    const double t = (x - p[i]) / delta;
    const double t2 = t * t;
    const double t3 = t2 * t;
    // Cubic Hermite basis on t in [0, 1]; slopes are multiplied by delta because they are per unit
    // of x, not of t.
    return (2 * t3 - 3 * t2 + 1) * y[i] + (3 * t2 - 2 * t3) * y[i + 1] + (t3 - 2 * t2 + t) * delta * d[i] +
           (t3 - t2) * delta * d[i + 1];
}

namespace {

// Fitted values for every sorted point, either one local fit per point or fits at vertices joined
// by Hermite interpolation.
std::vector<double> fit_all(const std::vector<double>& xs, const std::vector<double>& ys, std::size_t q,
                            bool quadratic, bool interpolate, const std::vector<double>* rw) {
    const std::size_t k = xs.size();
    std::vector<double> f(k);
    if (!interpolate) {
        core::parallel_for(
            0, k,
            [&](std::size_t j) {
                const std::size_t s = loess_window_start(xs, q, xs[j]);
                f[j] = loess_local_fit(xs, ys, s, q, xs[j], quadratic, rw).first;
            },
            64);
        return f;
    }
    // Vertex spacing is a fifth of the window, at least 1 point. Example: k 1000, q 750 gives step
    // 150 and v = ceil(1000 / 150) = 7 intervals.
    const std::size_t step = std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.2 * static_cast<double>(q))), 1);
    const std::size_t v = std::max<std::size_t>((k + step - 1) / step, 1);
    std::vector<std::size_t> vertices;
    for (std::size_t c = 0; c <= v; ++c) {
        // Splitting (k - 1) into quotient and remainder by v keeps (k - 1) c from overflowing yet
        // gives the exact floor. With k 1000 and v 7 the indices are 0, 142, 285, 428, 570, 713,
        // 856, 999.
        const std::size_t idx = (k - 1) / v * c + (k - 1) % v * c / v;  // floor((k - 1) c / v)
        // Vertices with repeated x are dropped, so vertex positions strictly increase for the
        // interpolation.
        if (!vertices.empty() && xs[idx] == xs[vertices.back()]) continue;
        vertices.push_back(idx);
    }
    const std::size_t nv = vertices.size();
    std::vector<double> vp(nv), vy(nv), vd(nv);
    core::parallel_for(
        0, nv,
        [&](std::size_t c) {
            const double x0 = xs[vertices[c]];
            const std::size_t s = loess_window_start(xs, q, x0);
            const auto r = loess_local_fit(xs, ys, s, q, x0, quadratic, rw);
            vp[c] = x0;
            vy[c] = r.first;
            vd[c] = r.second;
        },
        16);
    core::parallel_for(
        0, k, [&](std::size_t j) { f[j] = hermite_interpolate(vp, vy, vd, xs[j]); }, 256);
    return f;
}

}  // namespace

// Pairs where either value is not finite, and x entries with no y, are skipped and keep fitted and
// residual 0; both outputs have x's length.
LoessResult loess_fit(const LoessParams& params, const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    const std::size_t m = std::min(x.size(), y.size());
    std::vector<std::tuple<std::int64_t, std::size_t>> keys;
    for (std::size_t i = 0; i < m; ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) keys.emplace_back(total_order_key(x[i]), i);
    LoessResult out;
    out.fitted.assign(n, 0.0);
    out.residuals.assign(n, 0.0);
    const std::size_t k = keys.size();
    if (k == 0) return out;
    // Ties in x keep input order, so the result is reproducible.
    std::sort(keys.begin(), keys.end());
    out.order.resize(k);
    std::vector<double> xs(k), ys(k);
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t i = std::get<1>(keys[j]);
        out.order[j] = i;
        xs[j] = x[i];
        ys[j] = y[i];
    }
    // Window size from the span over the usable points, clamped to [1, k]. Example: k 10, span
    // 0.75 gives q 7.
    std::size_t q = static_cast<std::size_t>(std::floor(static_cast<double>(k) * params.span));
    q = std::min(std::max<std::size_t>(q, 1), k);
    // Below 256 points every point is fitted directly, whatever the requested surface.
    const bool interpolate = params.surface == LoessSurface::Interpolate && k >= 256;
    std::vector<double> f = fit_all(xs, ys, q, params.quadratic, interpolate, nullptr);
    std::vector<double> w(k);
    std::vector<double> abs_res(k);
    for (std::size_t it = 0; it < params.robust_iterations; ++it) {
        for (std::size_t j = 0; j < k; ++j) abs_res[j] = std::fabs(ys[j] - f[j]);
        const double s = *median(abs_res);
        // A zero or non-finite median absolute residual, as for an exact fit, leaves no scale for
        // weights, so the passes stop.
        if (!(std::isfinite(s) && s > 0)) break;
        const double inv = 1.0 / (6.0 * s);
        for (std::size_t j = 0; j < k; ++j) {
            const double u = std::fabs((ys[j] - f[j]) * inv);
            // Bisquare weight with cutoff at six median absolute residuals. Example: median 0.5
            // gives cutoff 3; a residual of 1.5 gives u 0.5 and weight 0.5625.
            w[j] = u < 1.0 ? (1.0 - u * u) * (1.0 - u * u) : 0.0;
        }
        f = fit_all(xs, ys, q, params.quadratic, interpolate, &w);
    }
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t i = out.order[j];
        out.fitted[i] = f[j];
        out.residuals[i] = ys[j] - f[j];
    }
    return out;
}

// Returns only the fitted values, in input order.
std::vector<double> loess_smooth(const std::vector<double>& x, const std::vector<double>& y, double span) {
    check_span(span);
    return loess_fit(LoessParams::make(span, 1, LoessSurface::Direct, 3), x, y).fitted;
}

std::optional<LoessSurface> parse_loess_surface(const std::string& name) {
    // Matching ignores ASCII case; any other name yields nullopt.
    const std::string s = core::lower_ascii(name);
    if (s == "interpolate") return LoessSurface::Interpolate;
    if (s == "direct") return LoessSurface::Direct;
    return std::nullopt;
}

}  // namespace quorvex::stats
