/*
 * Condenses a response, a design matrix and 0-based group labels into cross products and per-group
 * sums, then fits a random-intercept model by REML using only those statistics. gls_at_ratio is
 * the core step: for one variance ratio it applies per-group rank-one corrections to get X'H^-1X,
 * X'H^-1y and y'H^-1y, then solves for beta. reml_criterion profiles sigma^2 out of that result,
 * and fit_mixed_model minimises it over the ratio with a bounded one-dimensional search before
 * refitting at the chosen ratio. Standard errors come from (X'H^-1X)^-1 scaled by sigma^2.
 * Satterthwaite degrees of freedom come from finite differences of reml_deviance and
 * fixed_effect_variance, each of which reruns gls_at_ratio.
 */
#include "stats/mixed_model.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/fault.h"
#include "core/format.h"
#include "stats/brent_minimise.h"
#include "stats/distributions.h"
#include "stats/linear_helpers.h"

namespace quorvex::stats {

namespace {

constexpr double kLn2Pi = 1.8378770664093453;
// Used below as the threshold under which the 2 x 2 Hessian determinant counts as singular.
constexpr double kEps = 2.220446049250313e-16;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Shape = std::pair<std::uint64_t, std::uint64_t>;

// The statistics must agree in shape with n, p and G; group sizes must be
// counts (finite, not negative).
std::optional<StatisticsError> check_data(const MixedModelData& data) {
    const std::size_t p = data.p, g = data.n_groups;
    if (data.xtx.nrow() != p || data.xtx.ncol() != p)
        return StatisticsError::unexpected_shape(Shape{p, p}, Shape{data.xtx.nrow(), data.xtx.ncol()});
    if (data.xty.size() != p) return StatisticsError::length_mismatch("xty", p, data.xty.size());
    if (data.group_sizes.size() != g) return StatisticsError::length_mismatch("group_sizes", g, data.group_sizes.size());
    if (data.group_y_sums.size() != g)
        return StatisticsError::length_mismatch("group_y_sums", g, data.group_y_sums.size());
    if (data.group_x_sums.nrow() != g || data.group_x_sums.ncol() != p)
        return StatisticsError::unexpected_shape(Shape{g, p},
                                                 Shape{data.group_x_sums.nrow(), data.group_x_sums.ncol()});
    // The test is written negated so that NaN fails it too, since every comparison with NaN is
    // false; infinities and negative sizes are rejected as well, while zero-sized groups are
    // allowed.
    for (std::size_t k = 0; k < g; ++k)
        if (!(std::isfinite(data.group_sizes[k]) && data.group_sizes[k] >= 0.0))
            return StatisticsError::invalid_argument("group sizes must be finite and non-negative; group " +
                                                     std::to_string(k) + " has " +
                                                     core::format_real(data.group_sizes[k]) + ".");
    return std::nullopt;
}

// Zero, negative, infinite and NaN values are all rejected by the same negated-comparison test.
std::optional<StatisticsError> check_option(const char* name, double v) {
    if (std::isfinite(v) && v > 0) return std::nullopt;
    return StatisticsError::invalid_argument(std::string("'") + name + "' must be finite and strictly positive; got " +
                                             core::format_real(v) + ".");
}

// The REML deviance at theta1 = sqrt(gamma), theta2 = sigma.
double reml_deviance(const MixedModelData& data, double theta1, double theta2) {
    const double s2 = theta2 * theta2;
    // If sigma is zero or its square overflows, the result is +inf, so finite-difference points
    // outside the valid region read as infinitely bad rather than failing.
    if (!(std::isfinite(s2) && s2 > 0.0)) return kInf;
    // The ratio is theta1 squared, so a finite-difference step that pushes theta1 below zero still
    // gives a valid non-negative ratio.
    auto gls = gls_at_ratio(data, theta1 * theta1);
    if (!gls.ok()) return kInf;
    const GlsFit& f = gls.value();
    const double m = static_cast<double>(data.n) - static_cast<double>(data.p);
    // With m = n - p, minimising r/s2 + m ln s2 over s2 gives s2 = r/m and the value m + m
    // ln(r/m). That is exactly how reml_criterion is this deviance with sigma^2 profiled out.
    return f.quadratic_form / s2 + f.log_det_xthx + m * std::log(s2) + f.log_det_h + m * kLn2Pi;
}

}  // namespace

core::Result<MixedModelData, StatisticsError> mixed_model_data_from_raw(const std::vector<double>& y,
                                                                        const core::DenseMatrix<double>& x,
                                                                        const std::vector<std::size_t>& groups) {
    const std::size_t n = x.nrow(), p = x.ncol();
    if (y.size() != n) return core::make_err(StatisticsError::length_mismatch("y", n, y.size()));
    if (groups.size() != n) return core::make_err(StatisticsError::length_mismatch("groups", n, groups.size()));
    // Tracks the largest label so that the group count can be set before any sums are accumulated.
    std::size_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(y[i]))
            return core::make_err(StatisticsError::invalid_argument("y has the non-finite value " +
                                                                    core::format_real(y[i]) + " at row " +
                                                                    std::to_string(i) + "."));
        largest = std::max(largest, groups[i]);
    }
    // at most n groups can hold observations; a larger label only names empty ones
    if (n > 0 && largest >= n)
        return core::make_err(StatisticsError::invalid_argument(
            "group labels must be 0-based and below the number of observations (" + std::to_string(n) +
            "); got the label " + std::to_string(largest) + "."));

    MixedModelData d;
    d.n = n;
    d.p = p;
    // G is the largest label plus one, so labels {0, 2, 2} give three groups, with group 1 of size
    // 0.
    d.n_groups = n == 0 ? 0 : largest + 1;
    const std::size_t g = d.n_groups;
    d.xtx = core::DenseMatrix<double>(p, p);
    d.xty.assign(p, 0.0);
    d.group_sizes.assign(g, 0.0);
    d.group_y_sums.assign(g, 0.0);
    d.group_x_sums = core::DenseMatrix<double>(g, p);

    double yty = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        yty += y[i] * y[i];
        // Indexing by label stays in range because every label is at most largest, which is below
        // n_groups.
        d.group_sizes[groups[i]] += 1.0;
        d.group_y_sums[groups[i]] += y[i];
    }
    d.yty = yty;

    // contiguous columns: the matrix's own when it is column-major, else copies
    std::vector<std::vector<double>> copies;
    std::vector<const double*> cols(p);
    // A row stride of 1 means consecutive rows of a column are adjacent in memory, so column
    // pointers can be taken directly; otherwise each column is gathered into its own buffer.
    if (x.row_stride() == 1) {
        for (std::size_t j = 0; j < p; ++j) cols[j] = x.col(j);
    } else {
        copies.assign(p, std::vector<double>(n));
        for (std::size_t j = 0; j < p; ++j) {
            for (std::size_t i = 0; i < n; ++i) copies[j][i] = x(i, j);
            cols[j] = copies[j].data();
        }
    }
    for (std::size_t j = 0; j < p; ++j) {
        const double* c = cols[j];
        double* gs = d.group_x_sums.mutable_col(j);
        double sy = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            // The finite check runs inside the accumulation, so an error is returned part-way
            // through and the partly filled d is discarded.
            if (!std::isfinite(c[i]))
                return core::make_err(StatisticsError::invalid_argument(
                    "x has the non-finite value " + core::format_real(c[i]) + " at row " + std::to_string(i) +
                    ", column " + std::to_string(j) + "."));
            gs[groups[i]] += c[i];
            sy += c[i] * y[i];
        }
        d.xty[j] = sy;
        // Only k <= j is computed and then written to both triangles; each column k used here has
        // already passed its finite check in an earlier pass or in this one.
        for (std::size_t k = 0; k <= j; ++k) {
            const double* ck = cols[k];
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i) s += c[i] * ck[i];
            d.xtx.at(j, k) = s;
            d.xtx.at(k, j) = s;
        }
    }
    return d;
}

// Uses H^-1 = I - sum over g of kappa_g 1_g 1_g', with kappa_g = gamma / (1 + gamma n_g), so each
// group subtracts kappa_g s_g s_g' from X'X, kappa_g s_g sy_g from X'y and kappa_g sy_g^2 from
// y'y. Here s_g is the group's row of x sums. ln det H is the sum of ln(1 + gamma n_g). For
// example, gamma = 2 and n_g = 3 give kappa = 2/7 and a log-determinant term of ln 7.
core::Result<GlsFit, StatisticsError> gls_at_ratio(const MixedModelData& data, double ratio) {
    if (!(std::isfinite(ratio) && ratio >= 0.0))
        return core::make_err(StatisticsError::invalid_argument(
            "the variance ratio must be finite and non-negative; got " + core::format_real(ratio) + "."));
    if (auto e = check_data(data)) return core::make_err(std::move(*e));
    const std::size_t p = data.p;

    core::DenseMatrix<double> a(p, p);
    // A full copy is made, although only the lower triangle is updated below and then mirrored.
    for (std::size_t k = 0; k < p; ++k)
        for (std::size_t j = 0; j < p; ++j) a.at(j, k) = data.xtx(j, k);
    std::vector<double> b = data.xty;
    double c = data.yty;
    double log_det_h = 0.0;
    std::vector<double> s(p);
    for (std::size_t g = 0; g < data.n_groups; ++g) {
        const double ng = data.group_sizes[g];
        // log1p keeps small gamma n_g accurate; an empty group adds ln 1 = 0 and, with a zero sum
        // vector, corrects nothing.
        log_det_h += std::log1p(ratio * ng);
        const double kappa = ratio / (1.0 + ratio * ng);
        // kappa is exactly 0 at ratio 0, where the uncorrected cross products are already X'H^-1X
        // etc.
        if (kappa == 0.0) continue;
        const double sy = data.group_y_sums[g];
        for (std::size_t j = 0; j < p; ++j) s[j] = data.group_x_sums(g, j);
        for (std::size_t k = 0; k < p; ++k) {
            const double ks = kappa * s[k];
            // Only entries with j >= k are corrected; the loop after the group loop copies them
            // into the upper triangle.
            for (std::size_t j = k; j < p; ++j) a.at(j, k) -= ks * s[j];
            b[k] -= kappa * sy * s[k];
        }
        c -= kappa * sy * sy;
    }
    for (std::size_t k = 0; k < p; ++k)
        for (std::size_t j = k + 1; j < p; ++j) a.at(k, j) = a(j, k);

    // A missing value means the Cholesky factorisation failed, which is reported as a
    // rank-deficient design.
    const std::optional<double> log_det_a = cholesky_log_det(a);
    if (!log_det_a)
        return core::make_err(StatisticsError::invalid_argument(
            "the fixed-effect design is rank deficient; X'H^-1 X is not positive definite."));

    GlsFit fit;
    fit.xthx_inverse = core::DenseMatrix<double>(p, p);
    // With no fixed effects the inverse and beta stay empty, and the quadratic form reduces to c.
    if (p > 0) {
        const Eigen::Map<const Eigen::MatrixXd> am(a.data(), static_cast<Eigen::Index>(p),
                                                   static_cast<Eigen::Index>(p));
        Eigen::Map<Eigen::MatrixXd>(fit.xthx_inverse.mutable_data(), static_cast<Eigen::Index>(p),
                                    static_cast<Eigen::Index>(p)) = Eigen::PartialPivLU<Eigen::MatrixXd>(am).inverse();
    }
    // beta solves the GLS normal equations A beta = b through the LU inverse.
    fit.beta = mat_vec(fit.xthx_inverse, b);
    const std::vector<double> ab = mat_vec(a, fit.beta);
    double btb = 0.0, bab = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
        btb += fit.beta[j] * b[j];
        bab += fit.beta[j] * ab[j];
    }
    // Expands (y - X beta)' H^-1 (y - X beta) as y'H^-1y - 2 beta'b + beta'A beta using only the
    // corrected statistics.
    fit.quadratic_form = c - 2.0 * btb + bab;
    fit.log_det_xthx = *log_det_a;
    fit.log_det_h = log_det_h;
    return fit;
}

double reml_criterion(const MixedModelData& data, double ratio) {
    // Without residual degrees of freedom (n <= p), m would be zero or negative, so the criterion
    // is +inf.
    if (data.n <= data.p) return kInf;
    auto gls = gls_at_ratio(data, ratio);
    if (!gls.ok()) return kInf;
    const GlsFit& f = gls.value();
    const double m = static_cast<double>(data.n) - static_cast<double>(data.p);
    const double r = f.quadratic_form;
    // A residual form that is zero, negative or non-finite would make ln(r/m) undefined, so +inf
    // is returned instead and the search moves away.
    if (!(std::isfinite(r) && r > 0.0)) return kInf;
    // For example, m = 10 and r = 20 give the term 10 ln 2 plus the constant m terms and both
    // log-determinants.
    return m * kLn2Pi + m * std::log(r / m) + m + f.log_det_h + f.log_det_xthx;
}

double fixed_effect_variance(const MixedModelData& data, double theta1, double theta2, std::size_t i) {
    QV_CHECK(i < data.p, "fixed_effect_variance: effect index out of range");
    // Squaring theta1 lets central differences around theta1 = 0 evaluate at a valid ratio.
    auto gls = gls_at_ratio(data, theta1 * theta1);
    if (!gls.ok()) return kNaN;
    return theta2 * theta2 * gls.value().xthx_inverse(i, i);
}

core::Result<MixedModelFit, StatisticsError> fit_mixed_model(const MixedModelData& data,
                                                            const std::optional<MixedModelOptions>& options) {
    // Options are validated before the data, so a bad option is reported first.
    const MixedModelOptions opt = options.value_or(MixedModelOptions{});
    if (auto e = check_option("max_ratio", opt.max_ratio)) return core::make_err(std::move(*e));
    if (auto e = check_option("tol", opt.tol)) return core::make_err(std::move(*e));
    if (auto e = check_data(data)) return core::make_err(std::move(*e));
    const std::size_t n = data.n, p = data.p;
    if (p >= n)
        return core::make_err(StatisticsError::invalid_argument("the model has " + std::to_string(n) +
                                                                " observations and " + std::to_string(p) +
                                                                " fixed effects, so no residual degrees of freedom."));
    // groups without observations (gaps in the labels) carry no information
    std::size_t occupied = 0;
    // Only groups with at least one observation are counted, so label gaps do not satisfy the
    // two-group requirement.
    for (double ng : data.group_sizes) occupied += ng > 0.0 ? 1 : 0;
    if (occupied <= 1)
        return core::make_err(StatisticsError::invalid_argument("a random intercept needs at least two groups; got " +
                                                                std::to_string(occupied) + "."));

    const auto criterion = [&data](double ratio) { return reml_criterion(data, ratio); };
    const double found = brent_minimise(0.0, opt.max_ratio, criterion, opt.tol);
    // The search result is kept only if it beats the boundary value and exceeds 1e-8; otherwise
    // the ratio is taken as exactly 0. For example, a result of 5e-9 becomes 0.
    const double ratio = (criterion(found) < criterion(0.0) && found > 1e-8) ? found : 0.0;

    auto gls = gls_at_ratio(data, ratio);
    if (!gls.ok()) return core::make_err(std::move(gls).error());
    const GlsFit& f = gls.value();
    const double m = static_cast<double>(n) - static_cast<double>(p);

    MixedModelFit fit;
    // The REML estimate of sigma^2 is the profiled value r/m; tau^2 then follows from the ratio.
    fit.sigma2 = f.quadratic_form / m;
    fit.tau2 = ratio * fit.sigma2;
    fit.ratio = ratio;
    fit.at_zero = ratio == 0.0;
    // With the default max_ratio of 1e6, any ratio of 990000 or more is flagged as at the upper
    // end.
    fit.at_upper = 0.99 * opt.max_ratio <= ratio;
    fit.coefficients = f.beta;

    // Satterthwaite: asymptotic covariance W of (theta1, theta2) = 2 H^-1,
    // H the Hessian of the REML deviance by central differences
    const double theta1 = std::sqrt(ratio), theta2 = std::sqrt(fit.sigma2);
    // At the upper end Satterthwaite is skipped, and the degrees of freedom below become NaN.
    bool satterthwaite = opt.satterthwaite && !fit.at_upper;
    double w11 = 0.0, w12 = 0.0, w22 = 0.0;
    if (satterthwaite) {
        const double th[2] = {theta1, theta2};
        // Steps are relative to each parameter, with a floor. At theta1 = 0 the step is 1e-4, and
        // the 1e-300 floor keeps the sigma step non-zero.
        const double h[2] = {std::max(std::fabs(theta1), 1.0) * 1e-4, std::max(std::fabs(theta2), 1e-300) * 1e-4};
        // Each call shifts coordinate i by si h_i and coordinate j by sj h_j. When i == j the two
        // shifts add, so the diagonal formula becomes (f(+2h) - 2 f(0) + f(-2h)) / (4h^2).
        const auto at = [&](int i, double si, int j, double sj) {
            double t[2] = {th[0], th[1]};
            t[i] += si * h[i];
            t[j] += sj * h[j];
            return reml_deviance(data, t[0], t[1]);
        };
        double hess[2][2];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                hess[i][j] = (at(i, 1, j, 1) - at(i, 1, j, -1) - at(i, -1, j, 1) + at(i, -1, j, -1)) / (4.0 * h[i] * h[j]);
        // The mixed second differences are averaged so the Hessian used is exactly symmetric.
        const double off = (hess[0][1] + hess[1][0]) / 2.0;
        const double det = hess[0][0] * hess[1][1] - off * off;
        // A non-finite or near-zero determinant turns Satterthwaite off, so every effect keeps df
        // = m.
        if (!std::isfinite(det) || std::fabs(det) < kEps) {
            satterthwaite = false;
        } else {
            // Forms W = 2 H^-1 from the 2 x 2 inverse, [h22, -h12; -h12, h11] / det.
            w11 = 2.0 * hess[1][1] / det;
            w22 = 2.0 * hess[0][0] / det;
            w12 = -2.0 * off / det;
        }
    }

    fit.std_errors.resize(p);
    fit.t_values.resize(p);
    fit.df.resize(p);
    fit.p_values.resize(p);
    // The variance gradient uses steps ten times smaller than the Hessian steps, with the same
    // floors.
    const double d1 = std::max(std::fabs(theta1), 1.0) * 1e-5;
    const double d2 = std::max(std::fabs(theta2), 1e-300) * 1e-5;
    for (std::size_t i = 0; i < p; ++i) {
        const double v = fit.sigma2 * f.xthx_inverse(i, i);
        fit.std_errors[i] = std::sqrt(std::max(v, 0.0));
        fit.t_values[i] = f.beta[i] / fit.std_errors[i];
        double df = fit.at_upper ? kNaN : m;
        if (satterthwaite) {
            // Central differences of the effect's variance with respect to theta1 and theta2; each
            // of the four evaluations reruns gls_at_ratio.
            const double g1 = (fixed_effect_variance(data, theta1 + d1, theta2, i) -
                               fixed_effect_variance(data, theta1 - d1, theta2, i)) / (2.0 * d1);
            const double g2 = (fixed_effect_variance(data, theta1, theta2 + d2, i) -
                               fixed_effect_variance(data, theta1, theta2 - d2, i)) / (2.0 * d2);
            // a is the delta-method variance g'Wg of the effect's variance estimate.
            const double a = g1 * g1 * w11 + 2.0 * g1 * g2 * w12 + g2 * g2 * w22;
            const double q = 2.0 * v * v / a;
            // The Satterthwaite value 2 v^2 / a is used only when both a and the result are finite
            // and positive; otherwise df stays m, or NaN at the upper end.
            if (std::isfinite(a) && a > 0.0 && std::isfinite(q) && q > 0.0) df = q;
        }
        fit.df[i] = df;
        const double at = std::fabs(fit.t_values[i]);
        // The p-value is two-sided and capped at 1; it is NaN whenever t or df is non-finite or df
        // is not positive.
        fit.p_values[i] = (std::isfinite(at) && std::isfinite(df) && df > 0.0)
                              ? std::min(2.0 * student_t_sf(at, df).value(), 1.0)
                              : kNaN;
    }
    return fit;
}

}  // namespace quorvex::stats
