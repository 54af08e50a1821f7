// Products run single-threaded inside Eigen; parallel work belongs to the
// package's worker pool.
#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "stats/matrix_utils.h"

#include "core/eigen.h"
#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::stats {

namespace {

// Output entries per block of the matrix-vector products: fixed, so the
// split of the work, and with it every rounding, is the same at any thread
// count.
constexpr std::size_t kMatvecBlock = 1024;

using product_blocks::for_blocks;

// Faults when a * b would exceed size_t; b == 0 is tested first so the division never divides by
// zero.
std::size_t checked_product(std::size_t a, std::size_t b) {
    QV_CHECK(b == 0 || a <= static_cast<std::size_t>(-1) / b, "dense product: a * b overflows");
    return a * b;
}

// Order-preserving integer key of a double: the total order of IEEE 754
// (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
std::int64_t total_order_key(double x) {
    std::int64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

// P is mapped without copying as a column-major a x b matrix, multiplied by the first c columns of
// M through pooled_product, and the column-major a x c result is copied into out, which has the
// same layout.
void dense_matmul_prefix_cols(const std::vector<double>& p, std::size_t a, std::size_t b,
                              const core::DenseMatrix<double>& m, std::size_t c, std::vector<double>& out) {
    QV_CHECK(p.size() >= checked_product(a, b), "dense_matmul_prefix_cols: P is shorter than a * b");
    QV_CHECK(out.size() == checked_product(a, c), "dense_matmul_prefix_cols: out is not a * c long");
    QV_CHECK(m.nrow() == b && m.ncol() >= c, "dense_matmul_prefix_cols: M does not have b rows and c columns");
    const Eigen::Map<const Eigen::MatrixXd> pv(p.data(), static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
    const Eigen::MatrixXd product = pooled_product(pv, eigen_view(m).leftCols(static_cast<Eigen::Index>(c)));
    // Skips the copy when a or c is 0 and the product is empty.
    if (product.size() > 0) std::memcpy(out.data(), product.data(), out.size() * sizeof(double));
}

// Splits the output into blocks of up to 1024 entries; block k covers columns lo.. of P, which are
// contiguous in column-major order, so a plain map at offset lo * a suffices. Blocks write
// disjoint parts of y. Example: b 2500 gives blocks of 1024, 1024 and 452.
void dense_t_matvec(const std::vector<double>& p, std::size_t a, std::size_t b, const std::vector<double>& x,
                    std::vector<double>& y) {
    QV_CHECK(p.size() >= checked_product(a, b), "dense_t_matvec: P is shorter than a * b");
    QV_CHECK(x.size() == a && y.size() == b, "dense_t_matvec: x or y has the wrong length");
    const Eigen::Map<const Eigen::VectorXd> xv(x.data(), static_cast<Eigen::Index>(a));
    const std::size_t n_blocks = (b + kMatvecBlock - 1) / kMatvecBlock;
    for_blocks(n_blocks, [&](std::size_t k) {
        const std::size_t lo = k * kMatvecBlock, w = std::min(kMatvecBlock, b - lo);
        const Eigen::Map<const Eigen::MatrixXd> pb(p.data() + lo * a, static_cast<Eigen::Index>(a),
                                                   static_cast<Eigen::Index>(w));
        Eigen::Map<Eigen::VectorXd> yb(y.data() + lo, static_cast<Eigen::Index>(w));
        yb.noalias() = pb.transpose() * xv;
    });
}

// Splits by rows of P; a row block is not contiguous, so the map uses outer stride a to step
// between columns. Each block subtracts into its own slice of y.
void dense_sub_matvec(const std::vector<double>& p, std::size_t a, std::size_t b, const std::vector<double>& x,
                      std::vector<double>& y) {
    QV_CHECK(p.size() >= checked_product(a, b), "dense_sub_matvec: P is shorter than a * b");
    QV_CHECK(x.size() == b && y.size() == a, "dense_sub_matvec: x or y has the wrong length");
    using Strided = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>;
    const Eigen::Map<const Eigen::VectorXd> xv(x.data(), static_cast<Eigen::Index>(b));
    const std::size_t n_blocks = (a + kMatvecBlock - 1) / kMatvecBlock;
    for_blocks(n_blocks, [&](std::size_t k) {
        const std::size_t lo = k * kMatvecBlock, h = std::min(kMatvecBlock, a - lo);
        const Strided pb(p.data() + lo, static_cast<Eigen::Index>(h), static_cast<Eigen::Index>(b),
                         Eigen::OuterStride<>(static_cast<Eigen::Index>(a)));
        Eigen::Map<Eigen::VectorXd> yb(y.data() + lo, static_cast<Eigen::Index>(h));
        yb.noalias() -= pb * xv;
    });
}

// The input is first copied into a contiguous Eigen matrix, because `a` may have any strides.
core::Result<SortedEigen, StatisticsError> sorted_symmetric_eigen(const core::DenseMatrix<double>& a, std::size_t n) {
    QV_CHECK(a.nrow() == n && a.ncol() == n, "sorted_symmetric_eigen: the matrix is not n x n");
    if (n == 0) return SortedEigen{{}, core::DenseMatrix<double>(0, 0)};
    Eigen::MatrixXd owned(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i)
            owned(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = a(i, j);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(owned, Eigen::ComputeEigenvectors);
    if (solver.info() != Eigen::Success) return core::make_err(StatisticsError::eigen_failed());
    const Eigen::VectorXd& s = solver.eigenvalues();
    const Eigen::MatrixXd& u = solver.eigenvectors();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorts indices rather than pairs, descending by the total-order key so NaN eigenvalues still
    // compare consistently; stable_sort keeps equal eigenvalues in solver order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) {
        return total_order_key(s(static_cast<Eigen::Index>(p))) > total_order_key(s(static_cast<Eigen::Index>(q)));
    });
    SortedEigen out{std::vector<double>(n), core::DenseMatrix<double>(n, n)};
    for (std::size_t j = 0; j < n; ++j) {
        const auto src = static_cast<Eigen::Index>(order[j]);
        out.values[j] = s(src);
        // Column j of the output is eigenvector order[j], written column-major at i + j n.
        for (std::size_t i = 0; i < n; ++i) out.vectors.mutable_data()[i + j * n] = u(static_cast<Eigen::Index>(i), src);
    }
    return out;
}

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> upper_triangle_indices(std::size_t n,
                                                                                    std::size_t offset) {
    std::pair<std::vector<std::size_t>, std::vector<std::size_t>> out;
    // This early return comes before the offset check, so an offset at or above n is accepted
    // whatever its size.
    if (offset >= n) return out;
    QV_CHECK(offset <= 1, "The offset should be 0 or 1");
    std::size_t len = 0;
    // Counts the positions first so both vectors are reserved once. Example: n 3, offset 1 gives
    // len 2 + 1 = 3, positions (0,1), (0,2), (1,2).
    for (std::size_t i = 0; i + offset < n; ++i) len += n - (i + offset);
    out.first.reserve(len);
    out.second.reserve(len);
    for (std::size_t i = 0; i + offset < n; ++i)
        for (std::size_t j = i + offset; j < n; ++j) {
            out.first.push_back(i);
            out.second.push_back(j);
        }
    return out;
}

std::vector<std::pair<std::size_t, std::size_t>> block_ranges(std::size_t start, std::size_t count, std::size_t step,
                                                              std::size_t block, std::size_t total) {
    std::vector<std::pair<std::size_t, std::size_t>> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t b = start + k * step;
        // Only the end is clamped to total. Example: start 0, count 3, step 4, block 4, total 10
        // gives [0,4), [4,8), [8,10).
        out[k] = {b, std::min(b + block, total)};
    }
    return out;
}

std::vector<std::ptrdiff_t> widen_indices(const std::vector<std::int32_t>& values) {
    return std::vector<std::ptrdiff_t>(values.begin(), values.end());
}

std::size_t n_hardware_threads() {
    // The function-local static is initialised once, even under concurrent first calls;
    // hardware_concurrency may report 0, hence the floor of 1.
    static const std::size_t n = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    return n;
}

}  // namespace quorvex::stats
