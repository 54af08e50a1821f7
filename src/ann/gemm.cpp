// Products run single-threaded inside Eigen; parallel work belongs to the
// package's worker pool.
#ifndef EIGEN_DONT_PARALLELIZE
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#endif
#include "ann/gemm.h"

#include "core/eigen.h"

namespace quorvex::ann {

// Reads both inputs in place through strided Eigen views, whatever their layouts, and adds their
// product into a zero-filled owned result.
core::DenseMatrix<double> dense_matmul(const core::DenseMatrix<double>& a, const core::DenseMatrix<double>& b) {
    QV_CHECK(a.ncol() == b.nrow(), "dense_matmul: inner dimensions differ");
    using Strided = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
    core::DenseMatrix<double> c(a.nrow(), b.ncol(), 0.0);
    if (a.nrow() == 0 || b.ncol() == 0) return c;
    // An inner size of 0 makes every entry an empty sum, so the zero-filled matrix is already the
    // product.
    if (a.ncol() == 0) return c;
    // Eigen's view is column-major and takes its strides as (outer, inner), so the column stride
    // goes first.
    const Strided ma(a.data(), a.nrow(), a.ncol(),
                     Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(a.col_stride(), a.row_stride()));
    const Strided mb(b.data(), b.nrow(), b.ncol(),
                     Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(b.col_stride(), b.row_stride()));
    Eigen::Map<Eigen::MatrixXd> mc(c.mutable_data(), a.nrow(), b.ncol());
    mc.noalias() += ma * mb;
    return c;
}

}  // namespace quorvex::ann
