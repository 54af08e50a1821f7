#include "stats/pca_svd.h"

#include "core/eigen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "stats/pooled_product.h"

namespace quorvex::stats {

namespace {

// Key of the total order of doubles (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
std::int64_t total_order_key(double v) {
    std::int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

struct SortedEigenPairs {
    std::vector<double> values;  // decreasing
    Eigen::MatrixXd vectors;     // column j belongs to values[j]
};

// Self-adjoint eigendecomposition with the pairs sorted by decreasing
// eigenvalue (total order, stable for equal values).
core::Result<SortedEigenPairs, StatisticsError> sorted_eigen(const Eigen::MatrixXd& g) {
    const Eigen::Index m = g.rows();
    SortedEigenPairs out;
    if (m == 0) return out;
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(g);
    if (solver.info() != Eigen::Success) return core::make_err(StatisticsError::eigen_failed());
    const Eigen::VectorXd& lambda = solver.eigenvalues();
    std::vector<Eigen::Index> order(static_cast<std::size_t>(m));
    std::iota(order.begin(), order.end(), Eigen::Index(0));
    std::stable_sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
        return total_order_key(lambda(a)) > total_order_key(lambda(b));
    });
    out.values.resize(order.size());
    out.vectors.resize(m, m);
    for (std::size_t j = 0; j < order.size(); ++j) {
        out.values[j] = lambda(order[j]);
        out.vectors.col(static_cast<Eigen::Index>(j)) = solver.eigenvectors().col(order[j]);
    }
    return out;
}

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
    const bool tall = n >= p;
    const Eigen::MatrixXd gram = tall ? pooled_product(xm.transpose(), xm) : pooled_product(xm, xm.transpose());
    auto eig = sorted_eigen(gram);
    if (!eig.ok()) return core::make_err(std::move(eig).error());
    const SortedEigenPairs& e = eig.value();

    const std::size_t r = std::min({k, n, p});
    std::vector<double> lead(e.values.begin(), e.values.begin() + static_cast<std::ptrdiff_t>(r));
    GramSvd out;
    out.s = clamped_sqrt(lead);
    const Eigen::MatrixXd er = e.vectors.leftCols(static_cast<Eigen::Index>(r));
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
