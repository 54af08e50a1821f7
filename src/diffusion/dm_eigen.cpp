/*
 * Asks the restarted Lanczos solver for the k largest eigenpairs of a symmetric diffusion
 * operator. It keeps only the leading run of pairs whose residual meets the target, scaled by the
 * solver's scale. It then repacks those pairs as float values and a point-major vector table.
 */
#include "diffusion/dm_eigen.h"

#include <algorithm>
#include <cstddef>

#include "linalg/extreme_eigenpairs.h"

namespace quorvex::diffusion {

template <class T>
core::Result<TopEigenpairs, core::EmbeddingError> operator_top_eigenpairs(const linalg::CompressedSparseMatrix<T>& op,
                                                                          std::size_t k, std::uint64_t seed) {
    TopEigenpairs out;
    // k = 0 returns an empty set without running the solver.
    if (k == 0) return out;
    linalg::EigenpairSetup setup;
    linalg::RestartedLanczosParams& params = setup.krylov;
    params.wanted = k;
    params.which = linalg::SpectrumEnd::Largest;
    params.krylov_pairs = k;
    params.residual_target = kEigenResidualTarget;
    params.max_cycles = 1000;
    // The product budget grows with the cycle limit and with k: for k = 3 it is 1001 * 42 = 42042.
    params.max_products = (params.max_cycles + 1) * (4 * k + 30);
    params.seed = seed;
    setup.spectrum_limit = 1.0;  // a symmetric diffusion operator has its spectrum in [-1, 1]
    auto solved = linalg::extreme_eigenpairs(op, setup);
    if (!solved) return core::make_err(std::move(solved).error());
    const linalg::RestartedLanczosResult& r = solved.value().pairs;
    // Keep the leading run of converged pairs: a coordinate must never come
    // from an unconverged Ritz estimate, and the pairs used stay consecutive.
    const double limit = kEigenResidualTarget * std::max(r.scale, 1e-300);
    // The 1e-300 floor keeps limit positive when the solver reports a zero scale.
    std::size_t good = 0;
    while (good < r.values.size() && r.residuals[good] <= limit) ++good;
    const std::size_t n = r.n;
    out.values.resize(good);
    out.residuals.assign(r.residuals.begin(), r.residuals.begin() + static_cast<std::ptrdiff_t>(good));
    out.vector_rows.assign(n * good, 0.0f);
    for (std::size_t q = 0; q < good; ++q) {
        out.values[q] = static_cast<float>(r.values[q]);
        const double* v = r.vector(q);
        // Entry (point i, pair q) goes to i * good + q.
        for (std::size_t i = 0; i < n; ++i) out.vector_rows[i * good + q] = static_cast<float>(v[i]);
    }
    return out;
}

template core::Result<TopEigenpairs, core::EmbeddingError> operator_top_eigenpairs<float>(
    const linalg::CompressedSparseMatrix<float>&, std::size_t, std::uint64_t);
template core::Result<TopEigenpairs, core::EmbeddingError> operator_top_eigenpairs<double>(
    const linalg::CompressedSparseMatrix<double>&, std::size_t, std::uint64_t);

}  // namespace quorvex::diffusion
