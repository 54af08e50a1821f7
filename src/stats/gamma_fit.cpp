/*
 * Fits gamma distributions by maximum likelihood and turns a signed enrichment score into a
 * two-sided p-value and a z-score under a fitted null. fit_gamma solves the likelihood equation
 * for the shape with Newton steps, which need the digamma and trigamma approximations defined
 * here. fit_null_at_anchor splits the scores by sign and calls fit_gamma, and optionally ks_test,
 * on the magnitudes. null_p_value reads parameters of the same form to score one value.
 */
#include "stats/gamma_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.h"
#include "stats/distributions.h"

namespace quorvex::stats {

namespace {
// Smallest positive normal double. It guards the Newton derivative and keeps the probability
// passed to normal_quantile above zero.
constexpr double kMinNormal = 2.2250738585072014e-308;
}

double gamma_fit_digamma(double k) {
    // Zero, negative and NaN input give NaN. The loop uses psi(r) = psi(r + 1) - 1/r to push the
    // argument to at least 10, where the asymptotic series is accurate; for k = 0.5 it takes ten
    // shifts and ends at r = 10.5.
    if (!(k > 0)) return std::numeric_limits<double>::quiet_NaN();
    double r = k;
    double shifts = 0.0;
    while (r < 10.0) {
        shifts -= 1.0 / r;
        r += 1.0;
    }
    // Standard asymptotic series of digamma in powers of 1/r².
    const double u = 1.0 / (r * r);
    const double u2 = u * u;
    const double u3 = u2 * u;
    return shifts + std::log(r) - 1.0 / (2.0 * r) - u / 12.0 + u2 / 120.0 - u3 / 252.0 + u2 * u2 / 240.0 -
           u3 * u2 / 132.0 + 691.0 * u3 * u3 / 32760.0;
}

double gamma_fit_trigamma(double k) {
    // Uses the same shift-then-series scheme with psi1(t) = psi1(t + 1) + 1/t², shifting until t
    // reaches 5.
    double t = k;
    double shifts = 0.0;
    while (t < 5.0) {
        shifts += 1.0 / (t * t);
        t += 1.0;
    }
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double t5 = t3 * t2;
    const double t7 = t5 * t2;
    const double t9 = t7 * t2;
    return shifts + 1.0 / t + 1.0 / (2.0 * t2) + 1.0 / (6.0 * t3) - 1.0 / (30.0 * t5) + 1.0 / (42.0 * t7) -
           1.0 / (30.0 * t9);
}

// With s = ln(mean) - mean(ln x), the maximum-likelihood shape solves ln k - psi(k) = s, and the
// scale is then mean / k.
core::Result<GammaFit, StatisticsError> fit_gamma(const std::vector<double>& x) {
    if (x.empty())
        return core::make_err(StatisticsError::invalid_argument("Cannot fit a gamma distribution to an empty sample."));
    double sum = 0.0;
    double sum_log = 0.0;
    for (double v : x) {
        if (!(std::isfinite(v) && v > 0))
            return core::make_err(StatisticsError::invalid_argument(
                "Gamma fitting needs finite, strictly positive observations; got " + core::format_real(v) + "."));
        sum += v;
        sum_log += std::log(v);
    }
    const double n = static_cast<double>(x.size());
    const double mean = sum / n;
    // s is never negative for positive data, by the arithmetic-geometric mean inequality, and it
    // is zero when all observations are equal. The check rejects that case because the shape would
    // be unbounded.
    const double s = std::log(mean) - sum_log / n;
    if (!std::isfinite(s) || s <= 1e-12)
        return core::make_err(StatisticsError::invalid_argument("Gamma fitting needs spread on the log scale; got " +
                                                                core::format_real(s) + ", which is at or below " +
                                                                core::format_real(1e-12) + "."));
    // Closed-form starting guess; for s = 0.5 it gives (2.5 + sqrt(18.25)) / 6 ≈ 1.129.
    double k = (3.0 - s + std::sqrt((3.0 - s) * (3.0 - s) + 24.0 * s)) / (12.0 * s);
    for (int step = 0; step < 100; ++step) {
        const double f = std::log(k) - gamma_fit_digamma(k) - s;
        const double fp = 1.0 / k - gamma_fit_trigamma(k);
        // A vanishing derivative would blow up the Newton step, so the current k is kept.
        if (std::fabs(fp) < kMinNormal) break;
        double next = k - f / fp;
        // A non-finite or non-positive step would leave the domain of ln and digamma, so k is
        // halved instead, which keeps it positive.
        if (!(std::isfinite(next) && next > 0)) next = k / 2.0;
        // Converges on a relative change of at most 1e-12. Otherwise up to 100 steps run and the
        // last k is returned without an error.
        if (std::fabs(next - k) <= 1e-12 * next) {
            k = next;
            break;
        }
        k = next;
    }
    return GammaFit{k, mean / k};
}

// Positive scores and the magnitudes of negative scores form two samples. Exact zeros are dropped
// from both samples and from pos_ratio.
core::Result<NullAnchorFit, StatisticsError> fit_null_at_anchor(const std::vector<double>& scores,
                                                                std::size_t anchor_size, bool symmetric,
                                                                bool with_ks_test) {
    std::vector<double> pos;
    std::vector<double> neg;
    for (double v : scores) {
        if (v > 0) pos.push_back(v);
        else if (v < 0) neg.push_back(-v);
    }
    if (pos.empty() && neg.empty())
        return core::make_err(StatisticsError::invalid_argument("Every null enrichment score at anchor size " +
                                                                std::to_string(anchor_size) + " was exactly zero."));
    NullAnchorFit out;
    out.anchor_size = static_cast<double>(anchor_size);
    // Share of non-zero scores that are positive; 300 positive and 700 negative give 0.3.
    out.pos_ratio = static_cast<double>(pos.size()) / static_cast<double>(pos.size() + neg.size());
    // Separate fits per sign happen only when asymmetry is allowed and each side has at least 250
    // values. Otherwise both sides share the pooled fit below.
    if (!symmetric && pos.size() >= 250 && neg.size() >= 250) {
        auto fp = fit_gamma(pos);
        if (!fp.ok()) return core::make_err(std::move(fp).error());
        auto fn = fit_gamma(neg);
        if (!fn.ok()) return core::make_err(std::move(fn).error());
        out.shape_pos = fp.value().shape;
        out.scale_pos = fp.value().scale;
        out.shape_neg = fn.value().shape;
        out.scale_neg = fn.value().scale;
        // KS p-values, the second element of each pair, are stored only on request; otherwise the
        // fields keep their default of 1.
        if (with_ks_test) {
            auto kp = ks_test(pos, out.shape_pos, out.scale_pos);
            if (!kp.ok()) return core::make_err(std::move(kp).error());
            auto kn = ks_test(neg, out.shape_neg, out.scale_neg);
            if (!kn.ok()) return core::make_err(std::move(kn).error());
            out.ks_pos = kp.value().second;
            out.ks_neg = kn.value().second;
        }
        return out;
    }
    // Pooled magnitudes; the single pooled KS p-value is copied to both sides.
    std::vector<double> pooled = pos;
    pooled.insert(pooled.end(), neg.begin(), neg.end());
    auto f = fit_gamma(pooled);
    if (!f.ok()) return core::make_err(std::move(f).error());
    out.shape_pos = out.shape_neg = f.value().shape;
    out.scale_pos = out.scale_neg = f.value().scale;
    if (with_ks_test) {
        auto k = ks_test(pooled, f.value().shape, f.value().scale);
        if (!k.ok()) return core::make_err(std::move(k).error());
        out.ks_pos = out.ks_neg = k.value().second;
    }
    return out;
}

// A positive score is measured against the positive-side gamma tail. A zero or negative score is
// measured against the negative side, using its magnitude. The tail is weighted by that side's
// share of the scores.
core::Result<std::pair<double, double>, MethodsError> null_p_value(double score, const NullParameters& p) {
    const bool positive = score > 0;
    auto t = positive ? gamma_sf(score, p.shape_pos, p.scale_pos) : gamma_sf(-score, p.shape_neg, p.scale_neg);
    if (!t.ok()) return core::make_err(MethodsError(std::move(t).error()));
    const double w = positive ? p.pos_ratio : 1.0 - p.pos_ratio;
    const double wt = w * t.value();
    // Capping at 0.5 keeps the two-sided p-value 2b at most 1. For a positive score with pos_ratio
    // 0.4 and a tail of 0.05, b = 0.02, p = 0.04 and the z-score is about 2.05.
    const double b = wt < 0.5 ? wt : 0.5;
    // The floor stops a zero tail from reaching normal_quantile as exactly 0.
    auto q = normal_quantile(std::max(b, kMinNormal));
    if (!q.ok()) return core::make_err(MethodsError(std::move(q).error()));
    // The quantile of b is at most zero. Positive scores negate it to give a positive z, and the
    // others keep it negative.
    return std::make_pair(2.0 * b, positive ? -q.value() : q.value());
}

}  // namespace quorvex::stats
