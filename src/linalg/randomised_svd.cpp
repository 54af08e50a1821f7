/*
 * Approximates the leading singular triplets of a matrix with a randomised range finder. A seeded
 * Gaussian sketch Omega gives Y = A Omega, whose thin QR basis Q is refined by q power iterations
 * Y = A (Aᵀ Q), re-orthonormalising after each one. The small matrix B = Qᵀ A is then decomposed
 * exactly, and U = Q U_B. randomised_svd maps a strided dense matrix onto Eigen and runs the whole
 * chain there. sparse_randomised_svd does the products with csr_times_dense on the CSR and CSC
 * forms of A and uses Eigen only for the QR and the final SVD.
 */
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/randomised_svd.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>

#include "core/fault.h"
#include "core/normal.h"
#include "core/parallel.h"
#include "core/random.h"
#include "linalg/chunk_kernels.h"

namespace quorvex::linalg {

using core::EmbeddingError;

namespace {

template <class T>
using Mat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

template <class T>
using StridedMap = Eigen::Map<const Mat<T>, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;

inline Eigen::Index ix(std::size_t v) { return static_cast<Eigen::Index>(v); }

// ncol x l Gaussian sketch, filled column by column.
template <class T>
Mat<T> gaussian_sketch(std::size_t ncol, std::size_t l, std::uint64_t seed) {
    // Draws are made column by column in a fixed order, so the sketch depends only on ncol, l and
    // seed. The dense and sparse paths therefore use the same Omega for the same shape and seed.
    core::ChaCha12 rng(seed);
    Mat<T> omega(ix(ncol), ix(l));
    for (std::size_t j = 0; j < l; ++j)
        for (std::size_t i = 0; i < ncol; ++i) omega(ix(i), ix(j)) = static_cast<T>(core::standard_normal(rng));
    return omega;
}

template <class T>
Mat<T> thin_q(const Mat<T>& y) {
    Eigen::HouseholderQR<Mat<T>> qr(y);
    // Multiplying the implicit Householder Q by a rows x cols identity materialises only its first
    // cols columns, the thin orthonormal basis, instead of the full square Q.
    return qr.householderQ() * Mat<T>::Identity(y.rows(), y.cols());
}

template <class T>
core::DenseMatrix<T> to_dense(const Mat<T>& m, std::size_t cols) {
    core::DenseMatrix<T> out(static_cast<std::size_t>(m.rows()), cols);
    for (std::size_t j = 0; j < cols; ++j)
        for (Eigen::Index i = 0; i < m.rows(); ++i) out.at(static_cast<std::size_t>(i), j) = m(i, ix(j));
    return out;
}

template <class T>
bool all_finite(const Eigen::Matrix<T, Eigen::Dynamic, 1>& v) {
    for (Eigen::Index i = 0; i < v.size(); ++i)
        if (!std::isfinite(v(i))) return false;
    return true;
}

// Thin SVD of b; U = q U_b. Returns false on failure (non-finite values).
template <class T>
bool finish_svd(const Mat<T>& q, const Mat<T>& b, std::size_t keep, SvdFactors<T>& out) {
    // Eigen returns singular values in decreasing order, so keep selects the leading triplets;
    // keep must not exceed the number of rows of b.
    Eigen::BDCSVD<Mat<T>> svd(b, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const auto& s = svd.singularValues();
    // Only the singular values are checked; non-finite values there make the caller report
    // SvdFailed.
    if (!all_finite<T>(s)) return false;
    const Mat<T> u = q * svd.matrixU();
    out.singular_values.assign(s.data(), s.data() + keep);
    out.u = to_dense<T>(u, keep);
    out.v = to_dense<T>(svd.matrixV(), keep);
    return true;
}

template <class T>
Mat<T> from_flat(const std::vector<T>& flat, std::size_t rows, std::size_t cols) {
    // Reads a row-major flat buffer, the layout that csr_times_dense produces.
    Mat<T> m(ix(rows), ix(cols));
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) m(ix(i), ix(j)) = flat[i * cols + j];
    return m;
}

template <class T>
std::vector<T> flat_of(const Mat<T>& m) {
    // The view is given Eigen's column-major layout, so that matrix_to_flat_rows can write it out
    // row by row for csr_times_dense.
    const auto view = core::DenseMatrix<T>::view(m.data(), static_cast<std::size_t>(m.rows()),
                                                 static_cast<std::size_t>(m.cols()), 1,
                                                 static_cast<std::size_t>(m.rows()));
    return matrix_to_flat_rows(view);
}

}  // namespace

template <class T>
std::vector<T> csr_times_dense(const CompressedSparseMatrix<T>& m, const std::vector<T>& b, std::size_t width) {
    // Rows are those of the major dimension. For CSR they are rows of A, giving A b. For CSC they
    // are columns of A, giving Aᵀ b. b and the result are both row-major with width columns.
    const std::size_t rows = m.major_count();
    QV_CHECK(m.indptr.size() == rows + 1, "csr_times_dense: indptr has the wrong length");
    QV_CHECK(m.indices.size() == m.data.size() && m.indptr[rows] <= m.data.size(),
             "csr_times_dense: indptr runs past the data");
    std::vector<T> out(core::DenseMatrix<T>::checked_size(rows, width), T(0));
    // Width 0 returns an empty buffer, which also avoids the division by width below.
    if (width == 0) return out;
    const std::size_t b_rows = b.size() / width;
    // Blocks of 256 rows run in parallel. Each output row is written by one block and summed in
    // stored order, so the thread count does not change the result.
    core::parallel_chunks(rows, 256, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t r = lo; r < hi; ++r) {
            T* o = out.data() + r * width;
            QV_CHECK(m.indptr[r] <= m.indptr[r + 1], "csr_times_dense: indptr decreases");
            for (std::size_t e = m.indptr[r]; e < m.indptr[r + 1]; ++e) {
                const std::size_t k = m.indices[e];
                QV_CHECK(k < b_rows, "csr_times_dense: stored index out of range");
                const T x = m.data[e];
                const T* brow = b.data() + k * width;
                for (std::size_t j = 0; j < width; ++j) o[j] += x * brow[j];
            }
        }
    });
    return out;
}

namespace {

// The dense algorithm on any Eigen view of A.
template <class T, class MapA>
core::Result<SvdFactors<T>, EmbeddingError> dense_rsvd(const MapA& a, std::size_t l, std::size_t q,
                                                       std::uint64_t seed) {
    const Mat<T> omega = gaussian_sketch<T>(static_cast<std::size_t>(a.cols()), l, seed);
    Mat<T> y = a * omega;
    Mat<T> qm = thin_q<T>(y);
    for (std::size_t it = 0; it < q; ++it) {
        // Each power step multiplies by A Aᵀ, which widens the ratios between singular values so Q
        // leans toward the leading directions. Re-orthonormalising keeps the columns from
        // collapsing onto the top one.
        const Mat<T> z = a.transpose() * qm;
        y = a * z;
        qm = thin_q<T>(y);
    }
    // B = Qᵀ A is l x ncol; its SVD yields the singular values and V directly.
    const Mat<T> b = qm.transpose() * a;
    SvdFactors<T> out;
    // The dense path keeps all l columns of the factors.
    if (!finish_svd<T>(qm, b, l, out)) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::SvdFailed));
    return out;
}

}  // namespace

template <class T>
core::Result<SvdFactors<T>, EmbeddingError> randomised_svd(const core::DenseMatrix<T>& matrix, std::size_t k,
                                                           std::uint64_t seed, std::optional<std::size_t> oversampling,
                                                           std::optional<std::size_t> n_power_iter) {
    const std::size_t nrow = matrix.nrow(), ncol = matrix.ncol();
    // Oversampling defaults to min(k, 10). For example, k = 5, nrow = 1000 and ncol = 50 give p =
    // 5 and l = 10.
    const std::size_t p = oversampling.value_or(std::min<std::size_t>(k, 10));
    const std::size_t q = n_power_iter.value_or(2);
    const std::size_t l = std::min({nrow, ncol, k + p});
    // k = 0 or an empty dimension gives factors with no columns rather than an error.
    if (k == 0 || l == 0) {
        SvdFactors<T> empty;
        empty.u = core::DenseMatrix<T>(nrow, 0);
        empty.v = core::DenseMatrix<T>(ncol, 0);
        return empty;
    }
    // Contiguous columns or rows map straight onto Eigen's fast products;
    // other layouts go through the general strided view.
    if (matrix.row_stride() == 1) {
        using ColMap = Eigen::Map<const Mat<T>, 0, Eigen::OuterStride<>>;
        // row_stride 1 means each column is contiguous, so a column-major map with outer stride
        // col_stride is used.
        const ColMap a(matrix.data(), ix(nrow), ix(ncol), Eigen::OuterStride<>(ix(matrix.col_stride())));
        return dense_rsvd<T>(a, l, q, seed);
    }
    if (matrix.col_stride() == 1) {
        using RowMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        using RowMap = Eigen::Map<const RowMat, 0, Eigen::OuterStride<>>;
        // col_stride 1 means each row is contiguous, so a row-major map with outer stride
        // row_stride is used.
        const RowMap a(matrix.data(), ix(nrow), ix(ncol), Eigen::OuterStride<>(ix(matrix.row_stride())));
        return dense_rsvd<T>(a, l, q, seed);
    }
    // Any other layout uses general inner and outer strides.
    const StridedMap<T> a(matrix.data(), ix(nrow), ix(ncol),
                          Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(ix(matrix.col_stride()),
                                                                        ix(matrix.row_stride())));
    return dense_rsvd<T>(a, l, q, seed);
}

template <class T>
core::Result<SvdFactors<T>, EmbeddingError> sparse_randomised_svd(const CompressedSparseMatrix<T>& matrix,
                                                                  std::size_t k, std::uint64_t seed,
                                                                  std::optional<std::size_t> oversampling,
                                                                  std::optional<std::size_t> n_power_iter) {
    const std::size_t nrow = matrix.nrow, ncol = matrix.ncol;
    const std::size_t p = oversampling.value_or(10);
    const std::size_t q = n_power_iter.value_or(2);
    // For example, k = 3, nrow = 100 and ncol = 40 with the default oversampling of 10 give l =
    // 13.
    const std::size_t l = std::min({nrow, ncol, k + p});
    // k > l occurs exactly when k exceeds the smaller dimension; it is reported as SvdFailed
    // before validation.
    if (l == 0 || k > l) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::SvdFailed));
    validate_compressed(matrix, "sparse_randomised_svd");

    // The other storage format of A, so that products with both A and Aᵀ run row by row through
    // csr_times_dense.
    const CompressedSparseMatrix<T> other = switch_format(matrix);
    const CompressedSparseMatrix<T>& csr = matrix.is_csr() ? matrix : other;  // rows of A
    const CompressedSparseMatrix<T>& csc = matrix.is_csr() ? other : matrix;  // rows of A^T

    const Mat<T> omega = gaussian_sketch<T>(ncol, l, seed);
    std::vector<T> y_flat = csr_times_dense(csr, flat_of<T>(omega), l);
    Mat<T> qm = thin_q<T>(from_flat(y_flat, nrow, l));
    for (std::size_t it = 0; it < q; ++it) {
        // Z = Aᵀ Q comes from the CSC rows, then Y = A Z comes from the CSR rows.
        const std::vector<T> z_flat = csr_times_dense(csc, flat_of<T>(qm), l);
        y_flat = csr_times_dense(csr, z_flat, l);
        qm = thin_q<T>(from_flat(y_flat, nrow, l));
    }
    const std::vector<T> z_flat = csr_times_dense(csc, flat_of<T>(qm), l);
    // Z = Aᵀ Q is ncol x l, so its transpose is B = Qᵀ A, which is l x ncol.
    const Mat<T> b = from_flat(z_flat, ncol, l).transpose();
    SvdFactors<T> out;
    // Only the leading k triplets are kept here.
    if (!finish_svd<T>(qm, b, k, out)) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::SvdFailed));
    return out;
}

#define QV_INSTANTIATE(T)                                                                                          \
    template std::vector<T> csr_times_dense<T>(const CompressedSparseMatrix<T>&, const std::vector<T>&,           \
                                               std::size_t);                                                       \
    template core::Result<SvdFactors<T>, EmbeddingError> randomised_svd<T>(                                        \
        const core::DenseMatrix<T>&, std::size_t, std::uint64_t, std::optional<std::size_t>,                       \
        std::optional<std::size_t>);                                                                               \
    template core::Result<SvdFactors<T>, EmbeddingError> sparse_randomised_svd<T>(                                 \
        const CompressedSparseMatrix<T>&, std::size_t, std::uint64_t, std::optional<std::size_t>,                  \
        std::optional<std::size_t>);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::linalg
