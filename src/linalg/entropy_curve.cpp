/*
 * Turns a sparse diffusion operator into its singular values and then into an entropy curve over
 * the powers 1 .. t_max. operator_knee_time feeds that curve to find_knee_point. Small operators
 * are densified and get an exact Eigen SVD. Larger ones get at most 100 leading values from the
 * sparse randomised SVD with a fixed seed, so repeated runs see the same spectrum. Eigen's own
 * threading is disabled.
 */
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/entropy_curve.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>

#include "linalg/elementwise.h"
#include "linalg/knee_point.h"
#include "linalg/randomised_svd.h"

namespace quorvex::linalg {

using core::EmbeddingError;

namespace {

constexpr std::size_t kSparseComponents = 100;
constexpr std::uint64_t kSpectrumSeed = 42;

template <class T>
core::Result<std::vector<T>, EmbeddingError> spectrum_of(const CompressedSparseMatrix<T>& op) {
    // For example, an 8000 x 60 operator takes the sparse road with k = min(100, 8000, 60) = 60.
    if (op.nrow >= kEntropyDenseRowLimit) {
        const std::size_t k = std::min({kSparseComponents, op.nrow, op.ncol});
        auto svd = sparse_randomised_svd(op, k, kSpectrumSeed);
        if (!svd) return core::make_err(std::move(svd).error());
        return std::move(svd.value().singular_values);
    }
    const core::DenseMatrix<T> dense = sparse_to_dense(op);
    std::vector<T> s;
    // An empty operator yields an empty spectrum, whose curve is then all zeros.
    if (dense.empty()) return s;
    using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    const Eigen::Map<const Mat> a(dense.data(), static_cast<Eigen::Index>(dense.nrow()),
                                  static_cast<Eigen::Index>(dense.ncol()));
    // With no computation options, BDCSVD computes only the singular values.
    Eigen::BDCSVD<Mat> svd(a);  // singular values only
    const auto& v = svd.singularValues();
    s.assign(v.data(), v.data() + v.size());
    // Any non-finite singular value makes the whole spectrum fail as SvdFailed.
    for (T x : s)
        if (!std::isfinite(x)) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::SvdFailed));
    return s;
}

}  // namespace

template <class T>
std::vector<T> entropy_curve_of_spectrum(const std::vector<T>& s, std::size_t t_max) {
    std::vector<T> out;
    out.reserve(t_max);
    // c holds s raised to the power t, starting at t = 1. A t_max of 0 returns an empty curve.
    std::vector<T> c = s;
    for (std::size_t t = 1; t <= t_max; ++t) {
        T total = T(0);
        for (T x : c) total += x;
        // spectrum_entropy divides c by its total to get a distribution. For example, s = (1, 1)
        // gives q = 0.5 + eps for each entry, so the entropy is about ln 2 = 0.693. A zero total
        // records 0.
        out.push_back(total > T(0) ? spectrum_entropy(T(0), c.data(), c.size(), total) : T(0));
        // Multiplying by s once more steps c from s^t to s^(t+1). For example, s = (0.5) gives
        // 0.5, then 0.25, then 0.125.
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = s[i] * c[i];
    }
    return out;
}

template <class T>
core::Result<std::vector<T>, EmbeddingError> von_neumann_entropy_curve(const CompressedSparseMatrix<T>& op,
                                                                       std::size_t t_max) {
    auto s = spectrum_of(op);
    if (!s) return core::make_err(std::move(s).error());
    return entropy_curve_of_spectrum(s.value(), t_max);
}

template <class T>
core::Result<std::size_t, EmbeddingError> operator_knee_time(const CompressedSparseMatrix<T>& op, std::size_t t_max) {
    auto curve = von_neumann_entropy_curve(op, t_max);
    if (!curve) return core::make_err(std::move(curve).error());
    return find_knee_point(curve.value());
}

// Explicitly instantiates all three functions for float and double.
#define QV_INSTANTIATE(T)                                                                                       \
    template std::vector<T> entropy_curve_of_spectrum<T>(const std::vector<T>&, std::size_t);                   \
    template core::Result<std::vector<T>, EmbeddingError> von_neumann_entropy_curve<T>(                          \
        const CompressedSparseMatrix<T>&, std::size_t);                                                          \
    template core::Result<std::size_t, EmbeddingError> operator_knee_time<T>(const CompressedSparseMatrix<T>&, \
                                                                             std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::linalg
