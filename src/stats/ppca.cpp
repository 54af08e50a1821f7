/*
 * Fits probabilistic PCA by EM on a record whose missing entries are rewritten with the model's
 * reconstruction at every step. A least-squares start gives the first scores, imputation and noise
 * variance. Each step inverts I + K / sigma2 for the posterior covariance, re-imputes, recomputes
 * the scores (E step), then the loadings and sigma2 (M step). y is a view of data.values, so every
 * product sees the latest imputations. After the loop the loadings are made orthonormal and
 * rotated onto the principal axes of the projected data.
 */
#include "stats/ppca.h"

#include "core/eigen.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "stats/pca_fit_helpers.h"
#include "stats/matrix_utils.h"

namespace quorvex::stats {

namespace {

// Keeps the loop going for at least five steps even when an early relative change is already below
// tol.
constexpr std::size_t kMinStepsToConverge = 5;
// With verbose 1, progress lines appear at steps 25, 50, 75 and so on.
constexpr std::size_t kQuietEvery = 25;

// frobenius_inner takes owned dense matrices, so both operands are copied; the result is trace(A^T
// B).
double frob(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) { return frobenius_inner(to_dense(a), to_dense(b)); }

}  // namespace

core::Result<PcaMissingResult, StatisticsError> ppca_missing(MissingDataMatrix& data, core::DenseMatrix<double> c_start,
                                                             const PcaParams& params, std::uint8_t verbose) {
    const std::size_t n = data.n_rows, d = data.n_cols, q = params.n_pcs;
    // Proves n * d cannot wrap before the next check multiplies them.
    QV_CHECK(d == 0 || n <= static_cast<std::size_t>(-1) / d, "data matrix size overflows");
    QV_CHECK(n * d == data.values.size() && data.missing.size() == data.values.size(),
             "data matrix fields have the wrong length");
    // q equal to d is allowed; only more components than columns is reported as an error rather
    // than a fault.
    if (q > d) return core::make_err(StatisticsError::too_many_components(q, d));
    QV_CHECK(d > 0, "probabilistic PCA needs at least one column");
    QV_CHECK(c_start.nrow() == d && c_start.ncol() == q, "starting loadings must be d x n_pcs");

    const Eigen::Index ni = static_cast<Eigen::Index>(n), di = static_cast<Eigen::Index>(d),
                       qi = static_cast<Eigen::Index>(q);
    const double nf = static_cast<double>(n), df = static_cast<double>(d);
    const std::size_t m = data.n_missing;
    const double mf = static_cast<double>(m);
    // Row-major, matching the record's layout, and not a copy.
    const RowMajorMap y(data.values.data(), ni, di);  // sees every imputation written into the record

    // sum of squares of the stored values, before any imputation
    double u = 0.0;
    // Missing entries still hold 0.0 here, so u covers only the observed values.
    for (double v : data.values) u += v * v;

    Eigen::MatrixXd c = eigen_view(c_start);
    Eigen::MatrixXd k_mat = c.transpose() * c;
    auto k_inv = inverse_logdet(k_mat);
    if (!k_inv.ok()) return core::make_err(std::move(k_inv).error());
    const Eigen::MatrixXd yc0 = pooled_product(y, c);
    // x = Y C (C^T C)^{-1}, the least-squares scores for the starting loadings; this fails when
    // c^T c is not positive definite.
    Eigen::MatrixXd x = yc0 * k_inv.value().first;
    double q0 = 0.0;
    // With no missing entries nothing is written and q0 stays 0.
    if (m > 0) q0 = impute_from_model(data.values, data.missing, d, to_dense(x), to_dense(c));
    Eigen::MatrixXd xtx = pooled_product(x.transpose(), x);
    // The expansion u - 2<Y C, X> + <X^T X, K> is the full residual ||Y - X C^T||^2 with Y holding
    // zeros at the missing entries, where each term (X C^T)_ij^2 adds exactly q0; subtracting q0
    // leaves the residual over observed entries, divided by their count n*d - m.
    double sigma2 = (u - 2.0 * frob(yc0, x) + frob(xtx, k_mat) - q0) / (nf * df - mf);
    // Sum of squares of the completed matrix, observed plus imputed.
    double q_sum = q0 + u;
    // With previous infinite the first change is |1 - 0| = 1, so the first step never meets any
    // tol below 1.
    double previous = std::numeric_limits<double>::infinity();

    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(qi, qi);
    std::size_t count = 0;
    bool converged = false;
    for (;;) {
        // Posterior covariance of a score row, S_x = (I + K / sigma2)^{-1}; its log_det enters the
        // objective.
        auto sx_res = inverse_logdet(identity + k_mat / sigma2);
        if (!sx_res.ok()) return core::make_err(std::move(sx_res).error());
        const Eigen::MatrixXd sx = std::move(sx_res.value().first);
        const double log_det = sx_res.value().second;
        const double sigma2_old = sigma2;
        // Runs before x is overwritten, so the imputation uses the previous step's X and C, and
        // the following products see the completed matrix.
        if (m > 0) q_sum = impute_from_model(data.values, data.missing, d, to_dense(x), to_dense(c)) + u;

        x = pooled_product(y, c) * (sx / sigma2_old);
        xtx = pooled_product(x.transpose(), x);
        const Eigen::MatrixXd ytx = pooled_product(y.transpose(), x);
        // The M step uses X^T X plus n S_x, the posterior second moments summed over all n rows; C
        // = Y^T X times its inverse.
        auto a_inv = inverse_logdet(xtx + nf * sx);
        if (!a_inv.ok()) return core::make_err(std::move(a_inv).error());
        c = ytx * a_inv.value().first;
        k_mat = c.transpose() * c;
        // the posterior term is trace(K S_x): the sum of the entry-wise products
        sigma2 = (q_sum - 2.0 * frob(ytx, c) + frob(xtx, k_mat) + nf * frob(k_mat, sx) + mf * sigma2_old) / (nf * df);
        const double objective =
            nf * (df * std::log(sigma2) + sx.trace() + log_det) + xtx.trace() - mf * std::log(sigma2_old);
        // For example, a previous objective of 200 and a new one of 199.9 give a change of 0.0005.
        const double change = std::fabs(1.0 - objective / previous);
        ++count;
        if (verbose >= 2 || (verbose == 1 && count % kQuietEvery == 0))
            core::log_line("PPCA: iteration " + std::to_string(count) + ", objective " + fixed_decimals(objective, 6) +
                           ", relative change " + fixed_decimals(change, 3));
        if (change < params.tol && count >= kMinStepsToConverge) {
            converged = true;
            break;
        }
        // Tested after the first step, so a max_iter of 0 or 1 still runs exactly one step;
        // otherwise the loop stops after max_iter steps.
        if (count + 1 > params.max_iter) break;
        // Updated only when another step follows.
        previous = objective;
    }

    if (verbose == 1 || verbose == 2)
        core::log_line(std::string("PPCA: ") + (converged ? "converged" : "hit max_iter") + " after " +
                       std::to_string(count) + " iterations, noise variance " + fixed_decimals(sigma2, 4));

    // orthonormal basis of span(C), rotated onto the principal axes of the projected data
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(c, Eigen::ComputeThinU);
    // Eigen's SVD reports no status; non-finite input shows as non-finite values
    if (!svd.singularValues().allFinite())
        return core::make_err(StatisticsError::svd_failed("the singular values are not finite"));
    // d x q with orthonormal columns spanning the fitted loadings.
    const Eigen::MatrixXd basis = svd.matrixU();
    Eigen::MatrixXd p = pooled_product(y, basis);
    // Centring is used only to build the covariance that picks the rotation; the scores below use
    // the uncentred data.
    const Eigen::RowVectorXd p_means = p.colwise().sum() / nf;
    p.rowwise() -= p_means;
    const Eigen::MatrixXd s = pooled_product(p.transpose(), p) * (1.0 / (nf - 1.0));
    Eigen::MatrixXd rotation(qi, qi);
    // With q = 0 the solver is skipped and rotation stays 0 x 0.
    if (qi > 0) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(s);
        if (eig.info() != Eigen::Success) return core::make_err(StatisticsError::eigen_failed());
        // ascending eigenvalues: reversed columns put the largest first
        rotation = eig.eigenvectors().rowwise().reverse();
    }
    const Eigen::MatrixXd loadings = basis * rotation;
    // y still holds the last imputations, so missing entries contribute their reconstructed
    // values.
    const Eigen::MatrixXd scores = pooled_product(y, loadings);

    PcaMissingResult out;
    out.scores = to_dense(scores);
    out.loadings = to_dense(loadings);
    // No mask is passed, so R2 counts imputed entries as if observed.
    out.r2_cum = cumulative_r2(data.values, nullptr, d, out.scores, out.loadings);
    out.noise_variance = sigma2;
    out.iterations = count;
    out.converged = converged;
    return out;
}

}  // namespace quorvex::stats
