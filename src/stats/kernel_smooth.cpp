/*
 * Performs Gaussian kernel regression at sorted evaluation points and provides two bandwidth
 * selectors. The Sheather-Jones selector bins all pairwise distances once with
 * pair_distance_counts. It then estimates density-derivative functionals from those counts through
 * phi4_functional and phi6_functional, and solves for the bandwidth with find_root_brent after
 * widening a bracket. The normal-reference rule needs only spread and sample size. Both selectors
 * share sample_sd and require at least two points.
 */
#include "stats/kernel_smooth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "core/text.h"
#include "stats/vector_helpers.h"

namespace quorvex::stats {

namespace {

// sqrt(2 pi), the normal density's normalising constant.
constexpr double kSqrt2PiSj = 2.5066282746310007;

// Sample standard deviation with the n - 1 denominator; the callers here check n ≥ 2 first.
double sample_sd(const std::vector<double>& v) {
    const double n = static_cast<double>(v.size());
    double mean = 0.0;
    for (double x : v) mean += x;
    mean /= n;
    double ss = 0.0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / (n - 1.0));
}

// Truncates towards zero, saturating at the int64 limits and mapping NaN to 0, because converting
// an out-of-range double to an integer is undefined behaviour.
std::int64_t trunc_to_i64(double v) {
    if (std::isnan(v)) return 0;
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (v >= limit) return std::numeric_limits<std::int64_t>::max();
    if (v <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

}  // namespace

// Nadaraya-Watson estimate: each output is the weighted mean of y with Gaussian weights
// exp(-t²/2), where t is the distance to the evaluation point in units of s.
core::Result<std::pair<std::vector<double>, std::vector<double>>, StatisticsError> kernel_smooth(
    const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& eval_points,
    double bandwidth) {
    if (x.size() != y.size()) return core::make_err(StatisticsError::length_mismatch("y", x.size(), y.size()));
    const std::size_t n = x.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Stable sort keeps tied x values in input order, so sums over ties run in a fixed order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = x[order[i]];
        ys[i] = y[order[i]];
    }
    std::vector<double> ev = eval_points;
    std::stable_sort(ev.begin(), ev.end());
    std::vector<double> out(ev.size());
    // Returns early so that ev[0] is never read from an empty vector; an empty x instead gives all
    // NaN.
    if (ev.empty()) return std::make_pair(std::move(ev), std::move(out));
    // Gaussian standard deviation derived from the bandwidth. Points more than four of these from
    // an evaluation point get no weight.
    const double s = bandwidth * 0.3706506;
    const double cutoff = 4.0 * s;
    // Because ev is ascending, a point left of one window is left of every later window, so the
    // scan start only moves forward.
    std::size_t cursor = 0;
    while (cursor < n && xs[cursor] < ev[0] - cutoff) ++cursor;
    for (std::size_t k = 0; k < ev.size(); ++k) {
        const double e = ev[k];
        double num = 0.0;
        double den = 0.0;
        for (std::size_t j = cursor; j < n; ++j) {
            if (xs[j] < e - cutoff) {
                // Remembers the last point seen left of this window as the start of the next
                // evaluation point's scan.
                cursor = j;
            } else {
                // xs is ascending, so the first point past the window ends the scan.
                if (xs[j] > e + cutoff) break;
                const double t = std::fabs(xs[j] - e) / s;
                const double w = std::exp(-0.5 * t * t);
                num += w * ys[j];
                den += w;
            }
        }
        out[k] = den > 0 ? num / den : std::numeric_limits<double>::quiet_NaN();
    }
    return std::make_pair(std::move(ev), std::move(out));
}

// Bin width d is 1.01 times the range of the non-NaN values, divided over 1000 bins; a range of 99
// gives d = 0.09999. A point's bin is x / d truncated towards zero, and counts[i] is the number of
// unordered pairs whose bins lie i apart.
std::pair<double, std::vector<double>> pair_distance_counts(const std::vector<double>& x) {
    const std::size_t nb = kPairCountBins;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (double v : x) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double d = (hi - lo) * 1.01 / static_cast<double>(nb);
    std::vector<double> counts(nb, 0.0);
    const std::size_t n = x.size();
    // Up to 500 points, every pair is compared directly.
    if (n <= 500) {
        for (std::size_t j = 1; j < n; ++j) {
            const std::int64_t bj = trunc_to_i64(x[j] / d);
            for (std::size_t i = 0; i < j; ++i) {
                const std::int64_t bi = trunc_to_i64(x[i] / d);
                // The difference is taken in unsigned arithmetic so bins far apart cannot overflow
                // int64. Pairs 1000 or more bins apart are not counted.
                const std::uint64_t diff = bj >= bi ? static_cast<std::uint64_t>(bj) - static_cast<std::uint64_t>(bi)
                                                    : static_cast<std::uint64_t>(bi) - static_cast<std::uint64_t>(bj);
                if (diff < nb) counts[diff] += 1.0;
            }
        }
        return {d, std::move(counts)};
    }
    // For larger samples, histograms the bin indices and then counts pairs bin against bin, which
    // is quadratic in the 1000 bins instead of in n.
    std::vector<std::int64_t> g(n);
    std::int64_t gmin = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        const double sign = x[i] < 0 ? -1.0 : 1.0;
        // Same truncation towards zero as x / d, applied to the magnitude and then signed.
        g[i] = trunc_to_i64(std::trunc(std::fabs(x[i]) / d) * sign);
        gmin = std::min(gmin, g[i]);
    }
    std::vector<double> t(nb, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        // Offsets from the lowest bin; indices more than 1000 bins above it are dropped.
        const std::int64_t k = g[i] - gmin + 1;
        if (k >= 1 && k <= static_cast<std::int64_t>(nb)) t[static_cast<std::size_t>(k - 1)] += 1.0;
    }
    for (std::size_t l = 0; l < nb; ++l) {
        // Pairs within one bin number t(t - 1)/2, so 4 points give 6 pairs.
        counts[0] += t[l] * (t[l] - 1.0) * 0.5;
        if (t[l] == 0.0) continue;
        // Pairs between bins m and l lie l - m bins apart.
        for (std::size_t m = 0; m < l; ++m) counts[l - m] += t[m] * t[l];
    }
    return {d, std::move(counts)};
}

namespace {

// Binned estimate of the fourth-derivative functional (Six false) or sixth-derivative functional
// (Six true) at pilot bandwidth h. It uses the Hermite polynomials He4 and He6 of the scaled
// distance i d / h, with delta as that distance squared.
template <bool Six>
double phi_functional(std::size_t n, double d, const std::vector<double>& counts, double h) {
    double sum = 0.0;
    for (std::size_t i = 0; i < counts.size() && i < kPairCountBins; ++i) {
        double delta = static_cast<double>(i) * d / h;
        delta *= delta;
        // Beyond delta = 1000 the factor exp(-500) is negligible, and later bins are farther
        // still, so the loop stops.
        if (delta >= 1000.0) break;
        const double p = Six ? delta * delta * delta - 15.0 * delta * delta + 45.0 * delta - 15.0
                             : delta * delta - 6.0 * delta + 3.0;
        sum += std::exp(-delta / 2.0) * p * counts[i];
    }
    const double nd = static_cast<double>(n);
    if (Six) {
        // The counts hold each unordered pair once, so the sum is doubled. The n self-pairs at
        // distance 0 add n He6(0) = -15n here, or n He4(0) = 3n below.
        sum = 2.0 * sum - 15.0 * nd;
        return sum / (std::pow(h, 7.0) * (nd - 1.0) * nd * kSqrt2PiSj);
    }
    sum = 2.0 * sum + 3.0 * nd;
    return sum / (std::pow(h, 5.0) * (nd - 1.0) * nd * kSqrt2PiSj);
}

}  // namespace

double phi4_functional(std::size_t n, double d, const std::vector<double>& counts, double h) {
    return phi_functional<false>(n, d, counts, h);
}

double phi6_functional(std::size_t n, double d, const std::vector<double>& counts, double h) {
    return phi_functional<true>(n, d, counts, h);
}

// b holds the best estimate and c the point of opposite sign, so the root stays bracketed between
// b and c; a is the previous b. An exact zero at either end is returned at once.
std::optional<double> find_root_brent(double lower, double upper, double f_lower, double f_upper,
                                      const std::function<double(double)>& f, double tol, int max_iter) {
    if (f_lower == 0.0) return lower;
    if (f_upper == 0.0) return upper;
    if (f_lower * f_upper > 0.0) return std::nullopt;
    double a = lower, b = upper, fa = f_lower, fb = f_upper;
    double c = a, fc = fa;
    constexpr double two_eps = 4.440892098500626e-16;
    for (int it = 0; it <= max_iter; ++it) {
        const double prev_step = b - a;
        // Swaps so that b is the end with the smaller |f|.
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        // The stopping tolerance combines twice machine epsilon times |b| with half the absolute
        // tol.
        const double tol_act = two_eps * std::fabs(b) + tol / 2.0;
        // Bisection towards c is the fallback step.
        double new_step = (c - b) / 2.0;
        if (std::fabs(new_step) <= tol_act || fb == 0.0) return b;
        // Interpolation is tried only when the previous step was at least the tolerance and |f| is
        // falling.
        if (std::fabs(prev_step) >= tol_act && std::fabs(fa) > std::fabs(fb)) {
            double p;
            double q;
            const double cb = c - b;
            // Two distinct points allow only a secant step; three allow inverse quadratic
            // interpolation.
            if (a == c) {
                const double t1 = fb / fa;
                p = cb * t1;
                q = 1.0 - t1;
            } else {
                q = fa / fc;
                const double t1 = fb / fc;
                const double t2 = fb / fa;
                p = t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1.0));
                q = (q - 1.0) * (t1 - 1.0) * (t2 - 1.0);
            }
            if (p > 0.0) q = -q;
            else p = -p;
            // The interpolated step is taken only if it stays within three quarters of the way to
            // c and is under half the previous step; otherwise bisection stands.
            if (p < (0.75 * cb * q - std::fabs(tol_act * q) / 2.0) && p < std::fabs(prev_step * q / 2.0))
                new_step = p / q;
        }
        // Steps shorter than the tolerance are lengthened to it, so b always moves.
        if (std::fabs(new_step) < tol_act) new_step = new_step > 0.0 ? tol_act : -tol_act;
        a = b;
        fa = fb;
        b += new_step;
        fb = f(b);
        // If the new b has the same sign as c, the old b becomes the counterpoint, which keeps the
        // bracket.
        if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
            c = a;
            fc = fa;
        }
    }
    return std::nullopt;
}

// Finds h with h = (c1 / phi4(alph2 h^(5/7)))^(1/5). The pilot functionals use bandwidths a and b,
// both derived from the robust scale.
core::Result<double, StatisticsError> sheather_jones_bandwidth(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n < 2) return core::make_err(StatisticsError::bandwidth_too_few_points(n));
    const auto pc = pair_distance_counts(x);
    const double d = pc.first;
    const std::vector<double>& counts = pc.second;
    const double sd = sample_sd(x);
    const double iqr_term = (quantile(x, 0.75) - quantile(x, 0.25)) / 1.349;
    // The robust scale is the smaller of sd and the IQR-based spread; a NaN sd falls back to the
    // IQR term.
    const double scale = std::isnan(sd) ? iqr_term : std::min(sd, iqr_term);
    const double nd = static_cast<double>(n);
    const double a = 1.24 * scale * std::pow(nd, -1.0 / 7.0);
    const double b = 1.23 * scale * std::pow(nd, -1.0 / 9.0);
    const double c1 = 1.0 / (3.5449077018110318 * nd);
    const double td = -phi6_functional(n, d, counts, b);
    // The sixth-derivative functional must be negative so that td is positive and normal;
    // otherwise the data are reported as too sparse.
    if (!std::isnormal(td) || td < 0) return core::make_err(StatisticsError::sheather_jones_too_sparse("TD"));
    const double alph2 = 1.357 * std::pow(phi4_functional(n, d, counts, a) / td, 1.0 / 7.0);
    if (!std::isfinite(alph2)) return core::make_err(StatisticsError::sheather_jones_too_sparse("alph2"));
    const double hmax = 1.144 * scale * std::pow(nd, -1.0 / 5.0);
    // The bracket starts at [0.1 hmax, hmax]. tol stays fixed at 0.01 hmax even when the bracket
    // widens.
    double lower = 0.1 * hmax;
    double upper = hmax;
    const double tol = 0.1 * lower;
    const std::function<double(double)> f = [&](double h) {
        return std::pow(c1 / phi4_functional(n, d, counts, alph2 * std::pow(h, 5.0 / 7.0)), 1.0 / 5.0) - h;
    };
    double fl = f(lower);
    double fu = f(upper);
    // Until f changes sign, odd attempts raise upper by a factor of 1.2 and even attempts divide
    // lower by 1.2, with at most 99 widenings. With hmax = 1, attempt 1 gives upper = 1.2 and
    // attempt 2 gives lower ≈ 0.0833.
    for (int attempt = 1; !(fl * fu <= 0.0); ++attempt) {
        if (attempt >= 100) return core::make_err(StatisticsError::sheather_jones_no_solution());
        if (attempt % 2 == 1) {
            upper *= 1.2;
            fu = f(upper);
        } else {
            lower /= 1.2;
            fl = f(lower);
        }
    }
    const auto root = find_root_brent(lower, upper, fl, fu, f, tol, 1000);
    if (!root) return core::make_err(StatisticsError::sheather_jones_no_solution());
    return *root;
}

// Rule of thumb 1.06 · min(sd, IQR/1.34) · n^(-1/5); n = 32 and scale 2 give 1.06 · 2 · 0.5 =
// 1.06.
core::Result<double, StatisticsError> normal_reference_bandwidth(const std::vector<double>& x) {
    const std::size_t n = x.size();
    if (n < 2) return core::make_err(StatisticsError::bandwidth_too_few_points(n));
    const double sd = sample_sd(x);
    const double iqr_term = (quantile(x, 0.75) - quantile(x, 0.25)) / 1.34;
    const double scale = std::isnan(sd) ? iqr_term : std::min(sd, iqr_term);
    return std::pow(static_cast<double>(n), -0.2) * (scale * 1.06);
}

std::optional<DistanceKind> parse_distance_kind(const std::string& name) {
    // Names are matched after lowering ASCII letters, so "Euclidean" and "SQEUCLIDEAN" are
    // accepted; unknown names give none.
    const std::string s = core::lower_ascii(name);
    if (s == "euclidean") return DistanceKind::Euclidean;
    if (s == "squared_euclidean" || s == "sqeuclidean") return DistanceKind::SquaredEuclidean;
    return std::nullopt;
}

}  // namespace quorvex::stats
