#include "ann/projected_bound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/eigen.h"
#include "core/parallel.h"

namespace quorvex::ann {

namespace {

// Rows narrower than this are measured in full: the bound would cost a
// good part of a distance.
constexpr std::size_t kMinDim = 128;
constexpr std::size_t kMaxWidth = 32;
constexpr std::size_t kMinWidth = 8;
constexpr std::size_t kMaxCentroids = 256;
// Rows longer than this could overflow the margins' arithmetic.
constexpr double kMaxNorm = 1e100;

}  // namespace

template <class T>
ProjectedRows project_rows(const std::vector<T>& rows, std::size_t n, std::size_t dim, const std::vector<T>& centroids,
                           std::size_t n_clusters) {
    ProjectedRows out;
    const double u_rows = std::numeric_limits<T>::epsilon() / 2;  // unit roundoff of the kernels
    const double u = std::numeric_limits<double>::epsilon() / 2;
    if (dim < kMinDim || n_clusters <= kMinWidth || n == 0) return out;
    if (static_cast<double>(dim + 3) * u_rows >= 0.25) return out;

    // Centred centroids (an even spread of at most kMaxCentroids of them).
    const std::size_t m = std::min(n_clusters, kMaxCentroids);
    Eigen::MatrixXd c(m, dim);
    for (std::size_t r = 0; r < m; ++r) {
        const T* v = centroids.data() + (r * n_clusters / m) * dim;
        for (std::size_t j = 0; j < dim; ++j) c(r, j) = static_cast<double>(v[j]);
    }
    const Eigen::RowVectorXd mean = c.colwise().mean();
    c.rowwise() -= mean;
    const Eigen::MatrixXd gram = c * c.transpose();
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(gram);
    if (eig.info() != Eigen::Success) return out;
    const Eigen::VectorXd& values = eig.eigenvalues();  // ascending
    const double top = values(m - 1);
    if (!(top > 0.0)) return out;
    std::size_t width = 0;
    while (width < std::min(kMaxWidth, m - 1) && values(m - 1 - width) > top * 1e-8) ++width;
    if (width < kMinWidth) return out;
    const Eigen::MatrixXd spans = c.transpose() * eig.eigenvectors().rightCols(width);  // dim x width
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(spans);
    const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(dim, width);  // orthonormal columns

    // sigma2 bounds the largest eigenvalue of Q^T Q from above, so that
    // |Q^T v|^2 <= sigma2 |v|^2 for every v.
    const Eigen::MatrixXd gap = q.transpose() * q - Eigen::MatrixXd::Identity(width, width);
    const double off = gap.cwiseAbs().maxCoeff();
    const double sigma2 = 1.0 + static_cast<double>(width) * (off + 8.0 * static_cast<double>(dim + 2) * u);
    if (!(sigma2 < 1.01)) return out;

    out.coords.resize(n * width);
    out.error.resize(n);
    // |computed - exact| of each coordinate is at most about dim * u * |p_j| * |x|;
    // four times that per coordinate, summed over the width, covers it.
    const double per_norm = 4.0 * std::sqrt(static_cast<double>(width)) * static_cast<double>(dim + 2) * u *
                            std::sqrt(sigma2);
    std::atomic<bool> too_large{false};
    constexpr std::size_t kBlock = 256;
    core::parallel_chunks(n, kBlock, [&](std::size_t, std::size_t lo, std::size_t hi) {
        Eigen::MatrixXd x(hi - lo, dim);
        for (std::size_t i = lo; i < hi; ++i)
            for (std::size_t j = 0; j < dim; ++j) x(i - lo, j) = static_cast<double>(rows[i * dim + j]);
        const Eigen::MatrixXd y = x * q;
        for (std::size_t i = lo; i < hi; ++i) {
            const double norm = x.row(i - lo).norm();
            if (!(norm <= kMaxNorm)) too_large.store(true, std::memory_order_relaxed);
            out.error[i] = per_norm * norm;
            for (std::size_t j = 0; j < width; ++j) out.coords[i * width + j] = y(i - lo, j);
        }
    });
    if (too_large.load()) return ProjectedRows{};

    out.width = width;
    // The kernels return at least |q - x|^2 (1 - (dim + 3) u_rows) less an
    // underflow allowance; |q - x|^2 >= |Q^T (q - x)|^2 / sigma2.
    out.scale = (1.0 - static_cast<double>(dim + 3) * u_rows) * (1.0 - 1e-9) / sigma2;
    out.floor = 8.0 * static_cast<double>(dim + 3) * static_cast<double>(std::numeric_limits<T>::denorm_min()) + 1e-300;
    return out;
}

template ProjectedRows project_rows<float>(const std::vector<float>&, std::size_t, std::size_t,
                                           const std::vector<float>&, std::size_t);
template ProjectedRows project_rows<double>(const std::vector<double>&, std::size_t, std::size_t,
                                            const std::vector<double>&, std::size_t);

}  // namespace quorvex::ann
