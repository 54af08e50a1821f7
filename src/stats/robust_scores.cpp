/*
 * Scores each y against the points whose x falls in the same bin: it subtracts the bin median and
 * divides by the scaled MAD. local_outlier_flags sizes a bin width from the range of x and a
 * bandwidth, and builds two regular grids offset by half a bin. It scores every point on both
 * grids and flags it only when its smaller absolute score exceeds the threshold. The file also
 * holds a parser for the alternative hypothesis and a Šidák correction of p-values.
 */
#include "stats/robust_scores.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/saturate.h"
#include "core/text.h"
#include "stats/kernel_smooth.h"
#include "stats/vector_helpers.h"

namespace quorvex::stats {

namespace {
// Factor passed to median_abs_deviation to scale the MAD.
constexpr double kMadScale = 1.482602218505602;
// Keeps the division finite when a bin's MAD is 0; a bin of equal y then scores 0 / kEps = 0.
constexpr double kEps = 2.220446049250313e-16;
}  // namespace

core::Result<std::vector<double>, StatisticsError> binned_robust_z_scores(const std::vector<double>& y,
                                                                          const std::vector<double>& x,
                                                                          const std::vector<double>& breaks) {
    if (x.size() != y.size()) return core::make_err(StatisticsError::length_mismatch("y", x.size(), y.size()));
    if (breaks.size() < 2) return core::make_err(StatisticsError::length_mismatch("breaks", 2, breaks.size()));
    const std::size_t m = breaks.size();
    std::vector<std::vector<std::size_t>> bins(m - 1);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Values at or below the first break or above the last stay outside every bin and keep
        // score 0.
        if (x[i] <= breaks[0] || x[i] > breaks[m - 1]) continue;
        // lower_bound needs ascending breaks and returns the first break >= x, so x in (b_{c-1},
        // b_c] goes to bin c-1; with breaks 0, 1, 2, x = 1 gives c = 1 (bin 0) and x = 1.5 gives c
        // = 2 (bin 1).
        const std::size_t c =
            static_cast<std::size_t>(std::lower_bound(breaks.begin(), breaks.end(), x[i]) - breaks.begin());
        const std::size_t j = std::min(c - 1, m - 2);
        bins[j].push_back(i);
    }
    std::vector<double> out(x.size(), 0.0);
    std::vector<double> vals;
    for (const auto& bin : bins) {
        if (bin.empty()) continue;
        vals.clear();
        for (std::size_t i : bin) vals.push_back(y[i]);
        // The bin is non-empty here, so both statistics have a value to dereference.
        const double med = *median(vals);
        const double mad = *median_abs_deviation(vals, kMadScale);
        for (std::size_t i : bin) out[i] = (y[i] - med) / (mad + kEps);
    }
    return out;
}

// Case-insensitive over ASCII, so "TwoSided" and "GREATER" match; any other spelling gives
// nullopt.
std::optional<Alternative> parse_alternative(const std::string& name) {
    const std::string s = core::lower_ascii(name);
    if (s == "twosided") return Alternative::TwoSided;
    if (s == "greater") return Alternative::Greater;
    if (s == "less") return Alternative::Less;
    return std::nullopt;
}

std::vector<double> sidak_adjust(const std::vector<double>& p) {
    const double t = static_cast<double>(p.size());
    std::vector<double> out(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        // 1 - (1 - p)^t computed as -expm1(t log1p(-p)), which stays accurate for tiny p; p = 0.01
        // with t = 5 gives about 0.049. A positive b, from p below 0, maps to 0, and values above
        // 1 are cut to 1.
        const double b = std::expm1(t * std::log1p(-p[i]));
        double v = b > 0 ? 0.0 : -b;
        if (v > 1.0) v = 1.0;
        out[i] = v;
    }
    return out;
}

std::vector<double> regular_breaks(double start, double h, std::size_t count) {
    std::vector<double> out(count + 1);
    // Each break is computed from i directly rather than by adding h repeatedly, so rounding does
    // not pile up along the grid.
    for (std::size_t i = 0; i <= count; ++i) out[i] = static_cast<double>(i) * h + start;
    return out;
}

core::Result<std::vector<std::uint8_t>, StatisticsError> local_outlier_flags(const std::vector<double>& y,
                                                                             const std::vector<double>& x,
                                                                             double threshold) {
    if (x.size() != y.size()) return core::make_err(StatisticsError::length_mismatch("y", x.size(), y.size()));
    // NaN x are left out of the range; if every x is NaN, lo stays +inf and hi -inf, and the width
    // check below rejects the result.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (double v : x) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    auto bw = sheather_jones_bandwidth(x);
    if (!bw.ok()) return core::make_err(std::move(bw).error());
    const double h = (hi - lo) * bw.value() * 0.5;
    // Rejects NaN, infinite, zero and negative widths; all x equal gives a range of 0 and this
    // error.
    if (!(std::isfinite(h) && h > 0)) return core::make_err(StatisticsError::sheather_jones_no_solution());
    // Non-positive or NaN counts become 0, and counts too large for size_t saturate.
    const auto to_count = [](double v) -> std::size_t {
        if (!(v > 0)) return 0;
        return core::saturate_cast<std::size_t>(v);
    };
    // Starts just below lo, so the smallest x lies strictly above the first break and inside the
    // first bin.
    const double start1 = lo - 2.220446049250313e-15;
    // floor(z) > z - 1, so start + count * h > hi, and the last break covers hi; lo = 0, hi = 10,
    // h = 3 gives count 4 and breaks near 0, 3, 6, 9, 12.
    const std::size_t count1 = to_count(std::floor((hi + h - start1) / h));
    // Half a bin lower, so each edge of this grid falls mid-bin on the first.
    const double start2 = start1 - h / 2.0;
    const std::size_t count2 = to_count(std::floor((hi + h - start2) / h));
    // A tiny bin width against a wide range would ask for billions of bins.
    const std::size_t limit = std::max<std::size_t>(16 * x.size(), std::size_t(1) << 20);
    const std::size_t largest = std::max(count1, count2);
    if (largest >= limit)
        return core::make_err(StatisticsError::invalid_argument(
            "local outlier flags would need " + std::to_string(largest + 1) + " breaks, more than the limit of " +
            std::to_string(limit) + "; the bin width is too small for the range of x"));
    auto z1 = binned_robust_z_scores(y, x, regular_breaks(start1, h, count1));
    if (!z1.ok()) return core::make_err(std::move(z1).error());
    auto z2 = binned_robust_z_scores(y, x, regular_breaks(start2, h, count2));
    if (!z2.ok()) return core::make_err(std::move(z2).error());
    const std::size_t n = std::min(z1.value().size(), z2.value().size());
    std::vector<std::uint8_t> flags(x.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double a = std::fabs(z1.value()[i]);
        const double b = std::fabs(z2.value()[i]);
        // The smaller absolute score counts, so a point must be extreme on both grids; a NaN on
        // one grid defers to the other, and two NaNs give NaN, which never exceeds the threshold.
        const double m = std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b));
        flags[i] = threshold < m ? 1 : 0;
    }
    return flags;
}

}  // namespace quorvex::stats
