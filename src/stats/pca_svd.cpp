/*
 * Computes the leading singular triplets of X from the eigendecomposition of whichever Gram matrix
 * is smaller, X^T X when n >= p and X X^T otherwise. clamped_sqrt turns the leading eigenvalues
 * into singular values, and those eigenvectors are one factor. The other factor is one product of
 * X (or X^T) with those eigenvectors, whose columns scale_columns_by_inverse then divides by s.
 */
#include "stats/pca_svd.h"

#include "core/eigen.h"

#include <algorithm>
#include <cmath>

#include "stats/matrix_utils.h"

namespace quorvex::stats {

namespace {

// Divides column j by s[j], with s holding at least f.cols() values; a zero singular value leaves
// the column all zeros instead of infinite or NaN.
void scale_columns_by_inverse(Eigen::MatrixXd& f, const std::vector<double>& s) {
    for (Eigen::Index j = 0; j < f.cols(); ++j) {
        const double sj = s[static_cast<std::size_t>(j)];
        f.col(j) *= sj > 0 ? 1.0 / sj : 0.0;
    }
}

}  // namespace

std::vector<double> clamped_sqrt(const std::vector<double>& values) {
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = std::sqrt(std::max(values[i], 0.0));
    return out;
}

core::Result<GramSvd, StatisticsError> pca_via_svd(const core::DenseMatrix<double>& x, std::size_t k) {
    const std::size_t n = x.nrow(), p = x.ncol();
    const StridedConstMap xm = eigen_view(x);
    // A 1000 x 20 matrix is tall, so the eigenproblem is the 20 x 20 matrix X^T X rather than a
    // 1000 x 1000 one.
    const bool tall = n >= p;
    const Eigen::MatrixXd gram = tall ? pooled_product(xm.transpose(), xm) : pooled_product(xm, xm.transpose());
    auto eig = sorted_symmetric_eigen(to_dense(gram), static_cast<std::size_t>(gram.rows()));
    if (!eig.ok()) return core::make_err(std::move(eig).error());
    const SortedEigen& e = eig.value();

    // min(n, p) is the order of the eigenproblem, so r never asks for more eigenvalues than
    // e.values holds.
    const std::size_t r = std::min({k, n, p});
    std::vector<double> lead(e.values.begin(), e.values.begin() + static_cast<std::ptrdiff_t>(r));
    GramSvd out;
    out.s = clamped_sqrt(lead);
    const Eigen::MatrixXd er = eigen_view(e.vectors).leftCols(static_cast<Eigen::Index>(r));
    // When tall, X V equals U S, so dividing column j by s_j recovers U; when wide, X^T U equals V
    // S and the same scaling recovers V.
    Eigen::MatrixXd other = tall ? pooled_product(xm, er) : pooled_product(xm.transpose(), er);
    scale_columns_by_inverse(other, out.s);
    if (tall) {
        out.v = to_dense(er);
        out.u = to_dense(other);
    } else {
        out.u = to_dense(er);
        out.v = to_dense(other);
    }
    return out;
}

}  // namespace quorvex::stats
