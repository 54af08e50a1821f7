/*
 * Fits a Bayesian PCA model, with one precision per component (alpha), to a row-major matrix with
 * missing entries, by expectation-maximisation. Column means of the observed entries centre a
 * working copy y. An SVD of the plainly centred data seeds the loadings w, the noise precision tau
 * and alpha. Each step builds the complete-row latent precision r. A parallel E-step then writes
 * each row's latent mean into x, replaces its missing entries in y with predictions and stores its
 * residual term and inverse latent precision in post. The serial M-step uses y, x and post to
 * update w, tau, sigma_w and alpha.
 */
#include "stats/bpca.h"

#include "core/eigen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/parallel.h"
#include "stats/pca_fit_helpers.h"
#include "stats/matrix_utils.h"

namespace quorvex::stats {

namespace {

// Bounds used only to clamp the initial tau; the tau from later steps is not clamped.
constexpr double kPrecisionMin = 1e-10;
constexpr double kPrecisionMax = 1e10;
// Added to the numerator and denominator of the alpha and tau updates, so a loading column of all
// zeros gives a large but finite alpha, e.g. (d + 2e-10) / 2e-10.
constexpr double kPriorTerm = 2e-10;  // twice the prior shape
// Weight on the squared norm of the observed means in c_mu, which enters the tau update's
// denominator.
constexpr double kMeanPriorWeight = 0.001;
// Starting tau_old, so the first test (step 10) measures the change of log10(tau) from 3.
constexpr double kInitialPrecisionOld = 1000.0;
constexpr std::size_t kTestEvery = 10;

// Posterior of one row's latent vector.
struct RowPosterior {
    // Sum of squares of the row's centred values after filling, plus o/tau + h for rows with
    // missing entries; summed into t_sum.
    double t = 0.0;               // residual term
    // Left empty for complete rows; the M-step correction reads it only for rows in
    // rows_with_missing.
    Eigen::MatrixXd m_inv;         // inverse latent precision (rows with missing entries)
    // A parallel task cannot return, so a failed inversion is parked here and reported by the
    // serial pass after the E-step.
    std::optional<StatisticsError> error;
};

}  // namespace

core::Result<PcaMissingResult, StatisticsError> bpca_missing(const MissingDataMatrix& data, const PcaParams& params,
                                                             std::uint8_t verbose) {
    const std::size_t n = data.n_rows, d = data.n_cols, q = params.n_pcs;
    // Rules out overflow of n * d before the length check below multiplies them.
    QV_CHECK(d == 0 || n <= static_cast<std::size_t>(-1) / d, "data matrix size overflows");
    QV_CHECK(n * d == data.values.size() && data.missing.size() == data.values.size() &&
                 data.row_missing.size() == n,
             "data matrix fields have the wrong length");
    // q may equal min(n, d); q == 0 passes this check.
    if (q > std::min(n, d)) return core::make_err(StatisticsError::too_many_components(q, std::min(n, d)));
    QV_CHECK(d > 0, "Bayesian PCA needs at least one column");

    // observed column means (every column needs an observed entry)
    std::vector<double> mu(d);
    std::vector<std::size_t> observed(d);
    // Each task writes only mu[j] and observed[j], so columns need no locking.
    core::parallel_for(0, d, [&](std::size_t j) {
        double s = 0.0;
        std::size_t c = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (data.missing[i * d + j]) continue;
            s += data.values[i * d + j];
            ++c;
        }
        observed[j] = c;
        // A column with no observed entry gives 0/0 here; the loop below returns an error before
        // mu is read.
        mu[j] = s / static_cast<double>(c);
    });
    for (std::size_t j = 0; j < d; ++j)
        if (observed[j] == 0) return core::make_err(StatisticsError::entirely_missing("column", j));

    const Eigen::Index ni = static_cast<Eigen::Index>(n), di = static_cast<Eigen::Index>(d),
                       qi = static_cast<Eigen::Index>(q);
    const double nf = static_cast<double>(n), df = static_cast<double>(d);

    // initial loadings and precision from the SVD of the column-centred data
    // (missing entries counted as their stored 0)
    Eigen::MatrixXd yc = RowMajorMap(data.values.data(), ni, di);
    const Eigen::RowVectorXd all_means = yc.colwise().sum() / nf;
    yc.rowwise() -= all_means;
    const double ss = yc.squaredNorm();
    // Only V is computed; U is not needed.
    Eigen::BDCSVD<Eigen::MatrixXd> svd(yc, Eigen::ComputeThinV);
    // Eigen's SVD reports no status; non-finite input shows as non-finite values
    if (!svd.singularValues().allFinite())
        return core::make_err(StatisticsError::svd_failed("the singular values are not finite"));
    // Frees the copy before the iterations allocate their own matrices.
    yc.resize(0, 0);
    // Variance along each of the first q directions, sigma squared / (n - 1).
    Eigen::VectorXd lambda = svd.singularValues().head(qi).array().square() / (nf - 1.0);
    Eigen::MatrixXd w = svd.matrixV().leftCols(qi) * lambda.cwiseSqrt().asDiagonal();
    // a residual variance that rounding pushed below zero counts as zero
    const double residual_variance = std::max(ss / (nf - 1.0) - lambda.sum(), 0.0);
    double tau = std::clamp(1.0 / residual_variance, kPrecisionMin, kPrecisionMax);
    Eigen::VectorXd alpha(qi);
    // A small loading column gives a large alpha, shrinking that component. For example, d = 5,
    // tau = 2 and norm 2.5 give alpha ≈ 1.
    for (Eigen::Index j = 0; j < qi; ++j) alpha(j) = (df + kPriorTerm) / (tau * w.col(j).squaredNorm() + kPriorTerm);
    if (!std::isfinite(tau) || !w.allFinite())
        return core::make_err(StatisticsError::invalid_argument(
            "Bayesian PCA initialisation left the noise precision or the loadings non-finite"));
    // Posterior covariance of the loadings, scaled; it enters r and b each step.
    Eigen::MatrixXd sigma_w = Eigen::MatrixXd::Identity(qi, qi);
    double mu_sq = 0.0;
    for (double m : mu) mu_sq += m * m;
    const double c_mu = kMeanPriorWeight * mu_sq + kPriorTerm;

    // working copy centred by the observed means; missing entries become estimates
    std::vector<double> y(data.values);
    core::parallel_chunks(n, 256, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < d; ++j) y[i * d + j] -= mu[j];
    });
    Eigen::MatrixXd x = Eigen::MatrixXd::Zero(ni, qi);
    double tau_old = kInitialPrecisionOld;

    std::vector<std::size_t> rows_with_missing;
    for (std::size_t i = 0; i < n; ++i)
        if (data.row_missing[i] != 0) rows_with_missing.push_back(i);

    // One slot per row, so parallel tasks write disjoint entries.
    std::vector<RowPosterior> post(n);
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(qi, qi);
    std::size_t steps = 0;
    bool converged = false;
    for (std::size_t k = 1; k <= params.max_iter; ++k) {
        // Latent precision of a complete row; its inverse serves every complete row in this step.
        const Eigen::MatrixXd r = identity + tau * (w.transpose() * w) + sigma_w;
        // Base for building a row's precision from its observed loading rows alone.
        const Eigen::MatrixXd b = identity + sigma_w;
        auto r_inv_res = inverse_logdet(r);
        if (!r_inv_res.ok()) return core::make_err(std::move(r_inv_res).error());
        const Eigen::MatrixXd r_inv = std::move(r_inv_res.value().first);

        // E-step: each row writes its own latent mean, posterior and estimates
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                RowPosterior& rp = post[i];
                rp.error.reset();
                double* yi = y.data() + i * d;
                // Used as the count of missing entries in the row (o/tau, o < d - o).
                const std::size_t o = data.row_missing[i];
                // W' times the row's observed centred values; missing entries are skipped,
                // whatever y holds there.
                Eigen::VectorXd e = Eigen::VectorXd::Zero(qi);
                for (std::size_t j = 0; j < d; ++j)
                    if (!data.missing[i * d + j]) e += yi[j] * w.row(static_cast<Eigen::Index>(j)).transpose();
                if (o == 0) {
                    x.row(static_cast<Eigen::Index>(i)) = (tau * (r_inv * e)).transpose();
                    double t = 0.0;
                    for (std::size_t j = 0; j < d; ++j) t += yi[j] * yi[j];
                    rp.t = t;
                    rp.m_inv.resize(0, 0);
                    return;
                }
                Eigen::MatrixXd m;
                // Both branches give I + sigma_w + tau times the sum of w_j' w_j over the observed
                // j. The cheaper one is chosen: with d = 10 and o = 3, three outer products are
                // subtracted from r instead of seven added to b.
                if (o < d - o) {
                    m = r;
                    for (std::size_t j = 0; j < d; ++j)
                        if (data.missing[i * d + j]) {
                            const auto wr = w.row(static_cast<Eigen::Index>(j));
                            m.noalias() -= tau * (wr.transpose() * wr);
                        }
                } else {
                    m = b;
                    for (std::size_t j = 0; j < d; ++j)
                        if (!data.missing[i * d + j]) {
                            const auto wr = w.row(static_cast<Eigen::Index>(j));
                            m.noalias() += tau * (wr.transpose() * wr);
                        }
                }
                auto inv = inverse_logdet(m);
                if (!inv.ok()) {
                    rp.error = std::move(inv).error();
                    return;
                }
                rp.m_inv = std::move(inv.value().first);
                const Eigen::VectorXd xi = tau * (rp.m_inv * e);
                x.row(static_cast<Eigen::Index>(i)) = xi.transpose();
                double h = 0.0;
                // Each missing entry becomes its prediction w_j·x_i; h sums w_j M^-1 w_j', the
                // latent uncertainty of those predictions.
                for (std::size_t j = 0; j < d; ++j) {
                    if (!data.missing[i * d + j]) continue;
                    const auto wr = w.row(static_cast<Eigen::Index>(j));
                    yi[j] = wr.dot(xi);
                    h += (wr * rp.m_inv).dot(wr);
                }
                double t = 0.0;
                for (std::size_t j = 0; j < d; ++j) t += yi[j] * yi[j];
                // The filled entries add their expected extra squared error: o/tau of noise plus
                // h.
                rp.t = t + static_cast<double>(o) / tau + h;
            },
            16);
        // Serial pass: the failing row with the lowest index is returned, and t_sum is summed in a
        // fixed order, independent of thread scheduling.
        double t_sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (post[i].error) return core::make_err(std::move(*post[i].error));
            t_sum += post[i].t;
        }

        // M-step
        const RowMajorMap ym(y.data(), ni, di);
        // Y'X (d × q) from the filled data.
        Eigen::MatrixXd t_mat = pooled_product(ym.transpose(), x);
        if (!rows_with_missing.empty()) {
            // For each column a, every row missing in a adds w_a M_i^-1, the latent-uncertainty
            // part of E[y x'] for filled entries. Each task writes only row a of t_mat.
            core::parallel_for(0, d, [&](std::size_t a) {
                Eigen::RowVectorXd corr = Eigen::RowVectorXd::Zero(qi);
                const auto wa = w.row(static_cast<Eigen::Index>(a));
                for (std::size_t i : rows_with_missing)
                    if (data.missing[i * d + a]) corr.noalias() += wa * post[i].m_inv;
                t_mat.row(static_cast<Eigen::Index>(a)) += corr;
            });
        }
        t_mat /= nf;
        const Eigen::MatrixXd dmat =
            r_inv + tau * (t_mat.transpose() * w) * r_inv + Eigen::MatrixXd(alpha.asDiagonal()) / nf;
        // LU reports no status; a singular dmat shows up as non-finite w, which the check below
        // catches.
        const Eigen::MatrixXd d_inv = dmat.partialPivLu().inverse();
        w = t_mat * d_inv;
        // Noise precision: (d + prior/n) over the mean residual term minus <T, W> plus the mean
        // prior.
        tau = (df + kPriorTerm / nf) / (t_sum / nf - frobenius_inner(to_dense(t_mat), to_dense(w)) + c_mu / nf);
        if (!std::isfinite(tau) || !w.allFinite())
            return core::make_err(StatisticsError::invalid_argument(
                "Bayesian PCA step " + std::to_string(k) + " left the noise precision or the loadings non-finite"));
        sigma_w = d_inv * (df / nf);
        for (Eigen::Index j = 0; j < qi; ++j)
            alpha(j) = (df + kPriorTerm) / (tau * w.col(j).squaredNorm() + sigma_w(j, j) + kPriorTerm);
        steps = k;

        // Steps between tests skip the convergence check and tau_old is left alone.
        if (k % kTestEvery != 0) {
            if (verbose == 2) core::log_line("BPCA: step " + std::to_string(k) + ", tau " + fixed_decimals(tau, 6));
            continue;
        }
        // For example, tau 2.0 against 2.02 gives |0.30103 - 0.30535| ≈ 0.0043.
        const double change = std::fabs(std::log10(tau) - std::log10(tau_old));
        if (verbose == 1 || verbose == 2)
            core::log_line("BPCA: step " + std::to_string(k) + ", tau " + fixed_decimals(tau, 6) +
                           ", change in log10(tau) " + fixed_decimals(change, 3));
        if (change < params.tol) {
            converged = true;
            break;
        }
        // Updated only on test steps, so each test compares values ten steps apart.
        tau_old = tau;
    }

    if (verbose == 1 || verbose == 2)
        core::log_line(std::string("BPCA: ") + (converged ? "converged" : "hit max_iter") + " after " +
                       std::to_string(steps) + " steps, noise variance " + fixed_decimals(1.0 / tau, 4));

    PcaMissingResult out;
    out.scores = to_dense(x);
    out.loadings = to_dense(w);
    // R² is measured against the original values, with missing entries masked.
    out.r2_cum = cumulative_r2(data.values, &data.missing, d, out.scores, out.loadings);
    out.noise_variance = 1.0 / tau;
    // The last completed step; max_iter when there was no convergence, 0 when max_iter is 0 (x
    // then all zeros, w from the SVD).
    out.iterations = steps;
    out.converged = converged;
    return out;
}

}  // namespace quorvex::stats
