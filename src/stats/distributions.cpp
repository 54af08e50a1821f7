/*
 * Computes tail probabilities, distribution functions and a quantile for common distributions,
 * plus a one-sample Kolmogorov-Smirnov test against a gamma distribution. The regularised
 * incomplete gamma, by series or continued fraction, yields the normal, chi-squared and gamma
 * functions. Student t and F come from incomplete_beta, and the normal quantile from erfc_inv.
 * Parameter checks return invalid_argument with a text naming the parameter.
 */
#include "stats/distributions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.h"
#include "core/text.h"
#include "stats/special_functions.h"

namespace quorvex::stats {

namespace {

constexpr double kEps = 2.220446049250313e-16;
constexpr double kInf = std::numeric_limits<double>::infinity();

using R = core::Result<double, StatisticsError>;

// Rejects NaN, infinities, zero and negatives.
std::optional<StatisticsError> check_parameter(const char* name, double v) {
    if (std::isfinite(v) && v > 0) return std::nullopt;
    return StatisticsError::invalid_argument(std::string("'") + name + "' must be finite and strictly positive; got " +
                                             core::format_real(v) + ".");
}

// x^a e^-x / Gamma(a), formed in logs so that large a or x do not overflow before the division.
double gamma_prefactor(double a, double x) { return std::exp(a * std::log(x) - x - ln_gamma(a)); }

// Lower regularised gamma by its series (x < a + 1).
double gamma_series(double a, double x) {
    // Sums x^n / (a(a+1)...(a+n)) until a term is negligible against the sum, or after 10000
    // terms.
    double term = 1.0 / a;
    double sum = term;
    double ap = a;
    for (int i = 0; i < 10000; ++i) {
        ap += 1.0;
        term = term * x / ap;
        sum += term;
        if (std::fabs(term) < std::fabs(sum) * kEps) break;
    }
    return sum * gamma_prefactor(a, x);
}

// Upper regularised gamma by its continued fraction (x >= a + 1).
double gamma_continued_fraction(double a, double x) {
    // Continued fraction by Lentz's method; tiny stands in for near-zero denominators to avoid
    // division by zero.
    constexpr double tiny = 1e-300;
    double b = x + 1.0 - a;
    double c = 1.0 / tiny;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= 10000; ++i) {
        const double an = -static_cast<double>(i) * (static_cast<double>(i) - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        // Stops once a factor changes h by no more than a relative epsilon.
        if (std::fabs(del - 1.0) <= kEps) break;
    }
    return gamma_prefactor(a, x) * h;
}

}  // namespace

double regularised_gamma_lower(double a, double x) {
    if (x <= 0) return 0.0;
    // The series converges quickly below a + 1 and the continued fraction above; the other tail is
    // one minus it.
    if (x < a + 1.0) return gamma_series(a, x);
    return 1.0 - gamma_continued_fraction(a, x);
}

double regularised_gamma_upper(double a, double x) {
    if (x <= 0) return 1.0;
    if (x < a + 1.0) return 1.0 - gamma_series(a, x);
    return gamma_continued_fraction(a, x);
}

double normal_sf(double x) {
    const double h = x * x / 2.0;
    // Uses P(|Z| > x) = Q(1/2, x²/2) halved. At x = 0, h = 0 and the second branch gives (1 + 0) /
    // 2 = 0.5.
    if (x > 0) return regularised_gamma_upper(0.5, h) / 2.0;
    return (1.0 + regularised_gamma_lower(0.5, h)) / 2.0;
}

double normal_cdf(double x) {
    const double h = x * x / 2.0;
    if (x < 0) return regularised_gamma_upper(0.5, h) / 2.0;
    return (1.0 + regularised_gamma_lower(0.5, h)) / 2.0;
}

R normal_quantile(double p) {
    if (!(std::isfinite(p) && p >= 0 && p <= 1))
        return core::make_err(
            StatisticsError::invalid_argument("'p' must be a probability in [0, 1]; got " + core::format_real(p) + "."));
    return -1.4142135623730951 * erfc_inv(2.0 * p);
}

R student_t_sf(double t, double df) {
    if (auto e = check_parameter("df", df)) return core::make_err(std::move(*e));
    if (t == kInf) return 0.0;
    if (t == -kInf) return 1.0;
    const double f = t * t;
    double e;
    double c;
    // Two complementary incomplete-beta forms, chosen by the size of t². e is P(0 < T < |t|) and c
    // is P(T > |t|), so t ≤ 0 gives 0.5 + e.
    if (f < 0.7) {
        e = incomplete_beta(f / (df + f), 0.5, df / 2.0) / 2.0;
        c = 0.5 - e;
    } else {
        c = incomplete_beta(df / (df + f), df / 2.0, 0.5) / 2.0;
        e = 0.5 - c;
    }
    return t <= 0 ? e + 0.5 : c;
}

R student_t_cdf(double t, double df) { return student_t_sf(-t, df); }

R student_t_two_sided_p(double t, double df) {
    R r = student_t_sf(std::fabs(t), df);
    if (!r.ok()) return r;
    // Doubling can exceed 1 through rounding, hence the cap.
    return std::min(2.0 * r.value(), 1.0);
}

R f_sf(double x, double df1, double df2) {
    if (auto e = check_parameter("df1", df1)) return core::make_err(std::move(*e));
    if (auto e = check_parameter("df2", df2)) return core::make_err(std::move(*e));
    if (x <= 0) return 1.0;
    if (x == kInf) return 0.0;
    // Upper tail of F through the incomplete beta at df2 / (df1 x + df2).
    return incomplete_beta(df2 / (df1 * x + df2), df2 / 2.0, df1 / 2.0);
}

R chi_squared_sf(double x, double df) {
    if (auto e = check_parameter("df", df)) return core::make_err(std::move(*e));
    if (x <= 0) return 1.0;
    if (x == kInf) return 0.0;
    return regularised_gamma_upper(df / 2.0, x / 2.0);
}

R gamma_sf(double x, double shape, double scale) {
    if (auto e = check_parameter("shape", shape)) return core::make_err(std::move(*e));
    if (auto e = check_parameter("scale", scale)) return core::make_err(std::move(*e));
    if (x <= 0) return 1.0;
    if (x == kInf) return 0.0;
    return regularised_gamma_upper(shape, x / scale);
}

R gamma_cdf(double x, double shape, double scale) {
    if (auto e = check_parameter("shape", shape)) return core::make_err(std::move(*e));
    if (auto e = check_parameter("scale", scale)) return core::make_err(std::move(*e));
    if (x <= 0) return 0.0;
    if (x == kInf) return 1.0;
    return regularised_gamma_lower(shape, x / scale);
}

double kolmogorov_sf(double lambda) {
    if (lambda <= 0) return 1.0;
    double s = 0.0;
    // From 1 up, the alternating series 2Σ(-1)^(i-1) exp(-2i²λ²) converges quickly. Below 1 the
    // second series is used instead; both are clamped into [0, 1].
    if (lambda >= 1) {
        for (int i = 1; i <= 100; ++i) {
            const double di = i;
            const double term = ((i % 2 == 1) ? 1.0 : -1.0) * std::exp(-2.0 * di * di * lambda * lambda);
            s += term;
            if (std::fabs(term) <= std::fabs(s) * 1e-14) break;
        }
        return std::clamp(2.0 * s, 0.0, 1.0);
    }
    for (int i = 1; i <= 100; ++i) {
        const double k = 2.0 * i - 1.0;
        const double term = std::exp(-9.869604401089358 * k * k / (8.0 * lambda * lambda));
        s += term;
        if (term <= s * 1e-14) break;
    }
    return std::clamp(1.0 - (2.5066282746310002 / lambda) * s, 0.0, 1.0);
}

core::Result<std::pair<double, double>, StatisticsError> ks_test(const std::vector<double>& x, double shape,
                                                                 double scale) {
    if (x.empty())
        return core::make_err(
            StatisticsError::invalid_argument("The Kolmogorov-Smirnov test needs a non-empty sample."));
    for (double v : x)
        if (!std::isfinite(v))
            return core::make_err(StatisticsError::invalid_argument(
                "The Kolmogorov-Smirnov test needs finite observations; got " + core::format_real(v) + "."));
    // An invalid shape or scale would make every CDF value 0 and report a
    // certain rejection; refuse it with the distribution's own text instead.
    {
        // The probe's value is discarded; it only validates shape and scale.
        R probe = gamma_cdf(1.0, shape, scale);
        if (!probe.ok()) return core::make_err(std::move(probe).error());
    }
    std::vector<double> sorted = x;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    const double step = 1.0 / static_cast<double>(n);
    double d = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        R f = gamma_cdf(sorted[i], shape, scale);
        // After the probe this call cannot fail; the clamp only absorbs rounding.
        double fv = f.ok() ? f.value() : 0.0;
        fv = std::clamp(fv, 0.0, 1.0);
        // D is the largest gap between the empirical and gamma CDFs on either side of each step.
        // For example, n = 2 with F = 0.3 and 0.9 gives gaps 0.2, 0.3, 0.1 and 0.4, so D = 0.4.
        const double hi = static_cast<double>(i + 1) * step - fv;
        const double lo = fv - static_cast<double>(i) * step;
        if (hi > d) d = hi;
        if (lo > d) d = lo;
    }
    const double rn = std::sqrt(static_cast<double>(n));
    // The p-value is the Kolmogorov tail at D scaled by an n-dependent factor.
    return std::make_pair(d, kolmogorov_sf((rn + 0.12 + 0.11 / rn) * d));
}

std::optional<TailDirection> parse_tail_direction(const std::string& name) {
    // Matched after lowercasing, so "TwoSided" and "ABOVE" are accepted.
    const std::string s = core::lower_ascii(name);
    if (s == "twosided") return TailDirection::TwoSided;
    if (s == "below") return TailDirection::Below;
    if (s == "above") return TailDirection::Above;
    return std::nullopt;
}

}  // namespace quorvex::stats
