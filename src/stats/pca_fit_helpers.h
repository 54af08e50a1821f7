// Pieces shared by the two missing-value PCA fits (Bayesian and
// probabilistic): the row-major view of their data, the fixed-decimal
// numbers of their progress lines and the inverse with log-determinant on
// Eigen matrices.
#pragma once

#include "core/eigen.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/result.h"
#include "stats/pca_missing.h"
#include "stats/matrix_utils.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

using RowMajorMap = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

// v with exactly `decimals` digits after the point.
inline std::string fixed_decimals(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A^-1 and ln det A of a symmetric positive definite matrix, through the
// Cholesky factorisation (its failure names the pivot).
inline core::Result<std::pair<Eigen::MatrixXd, double>, StatisticsError> inverse_logdet(const Eigen::MatrixXd& a) {
    auto r = cholesky_inverse_logdet(to_dense(a));
    if (!r.ok()) return core::make_err(std::move(r).error());
    const auto& [inv, log_det] = r.value();
    return std::make_pair(Eigen::MatrixXd(eigen_view(inv)), log_det);
}

}  // namespace quorvex::stats
