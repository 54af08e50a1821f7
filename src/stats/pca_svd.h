// Leading singular triplets of a dense matrix through the eigendecomposition
// of its Gram matrix on the smaller side. Neither centres nor scales.
#pragma once

#include <cstddef>
#include <vector>

#include "core/dense_matrix.h"
#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

struct GramSvd {
    std::vector<double> s;        // r = min(k, n, p) singular values, descending
    core::DenseMatrix<double> u;  // n x r left singular vectors
    core::DenseMatrix<double> v;  // p x r right singular vectors
};

// X (n x p, any strides) -> its first min(k, n, p) singular triplets. The
// eigenproblem has order min(n, p); the other factor comes from one product,
// its columns scaled by 1 / s (0 where s is 0). Only a failed
// eigendecomposition is an error (EigenFailed).
core::Result<GramSvd, StatisticsError> pca_via_svd(const core::DenseMatrix<double>& x, std::size_t k);

// sqrt(max(v, 0)) of every value: eigenvalues of a Gram matrix to singular
// values (rounding below zero gives 0, not NaN).
std::vector<double> clamped_sqrt(const std::vector<double>& values);

}  // namespace quorvex::stats
