/*
 * Builds the row-stochastic operator by copying the CSR affinity whole, then rescaling each row's
 * stored values in parallel by that row's sum. Rows touch disjoint slices of the copy, so they
 * need no coordination, and the copy keeps the indices unchanged.
 */
#include "diffusion/diffusion_operator.h"

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::diffusion {

template <class T>
linalg::CompressedSparseMatrix<T> build_diffusion_operator(const linalg::CompressedSparseMatrix<T>& k) {
    QV_CHECK(k.is_csr(), "Diffusion operator requires CSR format input");
    QV_CHECK(k.indptr.size() == k.nrow + 1, "Diffusion operator: indptr does not match the row count");
    linalg::CompressedSparseMatrix<T> p = k;
    core::parallel_for(
        0, k.nrow,
        [&](std::size_t r) {
            const std::size_t lo = k.indptr[r], hi = k.indptr[r + 1];
            QV_CHECK(lo <= hi && hi <= k.data.size(), "Diffusion operator: row offsets out of range");
            T sum = T(0);
            for (std::size_t e = lo; e < hi; ++e) sum += k.data[e];
            // Only a positive sum divides: a row holding 2 and 3 becomes 0.4 and 0.6, while an
            // empty row, or one whose sum is zero, negative or NaN, keeps K's values.
            if (sum > T(0))
                for (std::size_t e = lo; e < hi; ++e) p.data[e] = k.data[e] / sum;
        },
        256);
    return p;
}

template linalg::CompressedSparseMatrix<float> build_diffusion_operator<float>(
    const linalg::CompressedSparseMatrix<float>&);
template linalg::CompressedSparseMatrix<double> build_diffusion_operator<double>(
    const linalg::CompressedSparseMatrix<double>&);

}  // namespace quorvex::diffusion
