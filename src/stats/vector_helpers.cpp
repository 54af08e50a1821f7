/*
 * Summary statistics and small numeric helpers over vectors of reals. median works on a copy and
 * uses partial selection instead of a full sort. median_abs_deviation builds on it twice: first
 * for the centre, then for the deviations from that centre. quantile sorts a copy.
 * interpolate_log_linear picks the bracketing segment with a binary search. parse_rbf_kernel and
 * least_squares_line stand alone.
 */
#include "stats/vector_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.h"
#include "core/text.h"

namespace quorvex::stats {

std::optional<double> median(const std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n == 0) return std::nullopt;
    // nth_element reorders its range, so the caller's vector is left untouched by working on a
    // copy.
    std::vector<double> w = values;
    if (n % 2 == 1) {
        std::nth_element(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n / 2), w.end());
        return w[n / 2];
    }
    // Even n, e.g. n = 4: lower is the element of rank 1, and every element after it is no
    // smaller. The minimum of that tail is therefore the element of rank 2, and the result is the
    // mean of the two middle values.
    const auto lower_it = w.begin() + static_cast<std::ptrdiff_t>(n / 2 - 1);
    std::nth_element(w.begin(), lower_it, w.end());
    const double lower = *lower_it;
    const double upper = *std::min_element(lower_it + 1, w.end());
    return (lower + upper) * 0.5;
}

std::optional<double> median_abs_deviation(const std::vector<double>& values, std::optional<double> scale) {
    const auto c = median(values);
    if (!c) return std::nullopt;
    std::vector<double> dev(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) dev[i] = std::fabs(values[i] - *c);
    // dev has as many entries as values, which is non-empty once c is set, so the inner median
    // always holds a value.
    const double m = *median(dev);
    return scale ? *scale * m : m;
}

double quantile(const std::vector<double>& values, double p) {
    QV_CHECK(!values.empty(), "quantile of an empty sequence");
    std::vector<double> s = values;
    std::sort(s.begin(), s.end());
    // Clamping keeps h inside 0 .. n - 1, so both indices below stay in range.
    p = std::max(p, 0.0);
    p = std::min(p, 1.0);
    const std::size_t n = s.size();
    // Example: n = 5, p = 0.3 gives h = 1.2, i = 1, g = 0.2, and the result 0.8 s[1] + 0.2 s[2].
    const double h = static_cast<double>(n - 1) * p;
    const double fl = std::floor(h);
    const std::size_t i = static_cast<std::size_t>(fl);
    const double lo = s[i];
    // At p = 1, i is n - 1, and the min keeps hi on the last element.
    const double hi = s[std::min(i + 1, n - 1)];
    const double g = h - fl;
    return g * hi + (1.0 - g) * lo;
}

double interpolate_log_linear(const std::vector<double>& pos, const std::vector<double>& val, double x) {
    QV_CHECK(!pos.empty() && val.size() >= pos.size(),
             "log-linear interpolation needs a non-empty grid with a value per position");
    const std::size_t n = pos.size();
    if (n == 1) return val[0];
    // upper_bound gives the first position above x. The clamp turns an x before the first
    // position, or past the last, into the outer segment, which is then extended.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(pos.begin(), pos.end(), x) - pos.begin());
    i = std::clamp<std::size_t>(i, 1, n - 1);
    const double p0 = pos[i - 1];
    const double p1 = pos[i];
    // Logarithms need positive arguments, so the code falls back to plain linear interpolation
    // when x or either end is not positive.
    if (x > 0 && p0 > 0 && p1 > 0) {
        const double a = std::log(p0);
        const double b = std::log(p1);
        // Equal or decreasing neighbours give no span to divide by, so the left value is returned.
        if (b - a <= 0) return val[i - 1];
        return val[i - 1] + (std::log(x) - a) / (b - a) * (val[i] - val[i - 1]);
    }
    const double d = p1 - p0;
    if (d <= 0) return val[i - 1];
    return val[i - 1] + (x - p0) / d * (val[i] - val[i - 1]);
}

std::optional<RbfKernel> parse_rbf_kernel(const std::string& name) {
    // Case-insensitive: "Gaussian" and "GAUSSIAN" both match.
    const std::string s = core::lower_ascii(name);
    if (s == "gaussian") return RbfKernel::Gaussian;
    if (s == "bump") return RbfKernel::Bump;
    if (s == "inverse_quadratic") return RbfKernel::InverseQuadratic;
    return std::nullopt;
}

std::pair<float, float> least_squares_line(const std::vector<float>& x, const std::vector<float>& y) {
    // n counts the pairs actually summed, so a longer x does not dilute the
    // sums
    const std::size_t n = std::min(x.size(), y.size());
    bool constant = true;
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = x[i], yi = y[i];
        sx += xi;
        sy += yi;
        sxy += xi * yi;
        sxx += xi * xi;
        // An exact comparison: any x differing from the first, even slightly, counts as
        // non-constant.
        if (x[i] != x[0]) constant = false;
    }
    // a constant x has no slope; the formula would divide a rounding
    // residue by another
    if (constant) return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    const double nd = static_cast<double>(n);
    // The normal-equation slope, (n Σxy − Σx Σy) / (n Σxx − (Σx)²).
    const double slope = (nd * sxy - sx * sy) / (nd * sxx - sx * sx);
    const double intercept = (sy - sx * slope) / nd;
    return {static_cast<float>(intercept), static_cast<float>(slope)};
}

}  // namespace quorvex::stats
