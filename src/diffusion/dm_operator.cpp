/*
 * Builds the sparse Gaussian kernel, optionally density-normalises it, forms the symmetric
 * diffusion operator with its square-root degrees, and turns eigenpairs of that operator into
 * diffusion coordinates. Both normalisations share row_sums and scale_by_rows_and_columns. These
 * divide each stored entry by a product of per-row factors and keep the sparsity pattern
 * unchanged. The sqrt_d returned beside p_sym is what diffusion_coordinates divides by, so the
 * coordinates match the operator only when both come from the same kernel.
 */
#include "diffusion/dm_operator.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/kernel_graph.h"

namespace quorvex::diffusion {

using core::EmbeddingError;

namespace {

// Row sums in stored order from -0.
template <class T>
std::vector<T> row_sums(const linalg::CompressedSparseMatrix<T>& k) {
    std::vector<T> sums;
    core::parallel_map(
        k.nrow, sums,
        [&](std::size_t i) {
            // Starting at -0 makes an empty row sum to -0.0. Its square root is also -0.0, which
            // later fails the "> 0" tests, so such rows count as zero degree.
            T s = T(-0.0);
            for (std::size_t e = k.indptr[i]; e < k.indptr[i + 1]; ++e) s += k.data[e];
            return s;
        },
        256);
    return sums;
}

// New values v / (f_i f_j), 0 where the product is not positive.
template <class T>
linalg::CompressedSparseMatrix<T> scale_by_rows_and_columns(const linalg::CompressedSparseMatrix<T>& k,
                                                            const std::vector<T>& f) {
    linalg::CompressedSparseMatrix<T> out = k;
    core::parallel_for(
        0, k.nrow,
        [&](std::size_t i) {
            for (std::size_t e = k.indptr[i]; e < k.indptr[i + 1]; ++e) {
                const std::size_t j = k.indices[e];
                QV_CHECK(j < f.size(), "diffusion operator: column index beyond the rows");
                // Testing c > 0 sends a zero, negative or NaN product to 0 instead of dividing by
                // it.
                const T c = f[i] * f[j];
                out.data[e] = c > T(0) ? k.data[e] / c : T(0);
            }
        },
        256);
    return out;
}

}  // namespace

template <class T>
linalg::CompressedSparseMatrix<T> gaussian_kernel_csr(const std::vector<std::vector<std::size_t>>& indices,
                                                      const std::vector<std::vector<T>>& distances, std::size_t k,
                                                      T bandwidth_scale, T thresh, const std::string& graph_symmetry) {
    // The exponent is fixed at 2 for the Gaussian. The graph's arrays are moved into the
    // linear-algebra COO type so that coo_to_csr can sort them into rows.
    graph::CooMatrix<T> g =
        graph::build_kernel_graph(indices, distances, k, T(2), bandwidth_scale, thresh, graph_symmetry);
    linalg::CooMatrix<T> coo;
    coo.rows = std::move(g.rows);
    coo.cols = std::move(g.cols);
    coo.values = std::move(g.values);
    coo.n = g.n;
    return linalg::coo_to_csr(coo);
}

template <class T>
core::Result<linalg::CompressedSparseMatrix<T>, EmbeddingError> alpha_normalise(
    const linalg::CompressedSparseMatrix<T>& k, T alpha) {
    if (!k.is_csr()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::NotCsr));
    // A near-zero alpha would make every factor q^alpha equal 1, so the kernel is returned
    // unchanged instead of being rescaled.
    if (std::fabs(alpha) < std::numeric_limits<T>::epsilon()) return k;
    std::vector<T> q = row_sums(k);
    // For example, row sums [2, 8] with alpha 0.5 give factors [1.414, 2.828], so entry (0, 1) is
    // divided by their product, 4.
    core::parallel_for(0, q.size(), [&](std::size_t i) { q[i] = std::pow(q[i], alpha); }, 1024);
    return scale_by_rows_and_columns(k, q);
}

template <class T>
core::Result<SymmetricOperator<T>, EmbeddingError> symmetric_diffusion_operator(
    const linalg::CompressedSparseMatrix<T>& k) {
    if (!k.is_csr()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::NotCsr));
    std::vector<T> sqrt_d = row_sums(k);
    // For example, degrees [4, 9] give sqrt_d [2, 3], so a kernel value 3 at (0, 1) becomes 3 / (2
    // * 3) = 0.5.
    core::parallel_for(0, sqrt_d.size(), [&](std::size_t i) { sqrt_d[i] = std::sqrt(sqrt_d[i]); }, 1024);
    SymmetricOperator<T> out;
    out.p_sym = scale_by_rows_and_columns(k, sqrt_d);
    out.sqrt_d = std::move(sqrt_d);
    return out;
}

float eigenvector_sign(const float* column, std::size_t n, std::size_t stride) {
    float best = 0.0f;
    float sign = 1.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = column[i * stride];
        // The strict comparison keeps the first of equal magnitudes, and NaN never passes. For
        // example, [0.3, -0.5, 0.5] yields -1.
        if (std::fabs(v) > best) {
            best = std::fabs(v);
            sign = v < 0.0f ? -1.0f : 1.0f;
        }
    }
    return sign;
}

template <class T>
std::pair<std::vector<T>, std::size_t> diffusion_coordinates(const std::vector<float>& eigenvalues,
                                                             const std::vector<float>& eigenvector_rows,
                                                             std::size_t n_pairs, const std::vector<T>& sqrt_d,
                                                             std::size_t n_dim, std::size_t t) {
    const std::size_t n = sqrt_d.size();
    QV_CHECK(eigenvalues.size() > n_dim && n_pairs > n_dim && eigenvector_rows.size() >= n * n_pairs,
             "diffusion coordinates need more eigenpairs than dimensions");
    std::vector<T> out(n * n_dim, T(0));
    // The power goes through a signed 32-bit integer before becoming T, so std::pow sees a
    // whole-number exponent. Negative eigenvalues then keep a defined sign under odd t.
    const T exponent = static_cast<T>(static_cast<std::int32_t>(t));
    for (std::size_t j = 1; j <= n_dim; ++j) {
        const T p = std::pow(static_cast<T>(eigenvalues[j]), exponent);
        // Column j of the row-major n x n_pairs block starts at element j and steps by n_pairs per
        // row.
        const float sign = eigenvector_sign(eigenvector_rows.data() + j, n, n_pairs);
        for (std::size_t i = 0; i < n; ++i) {
            if (!(sqrt_d[i] > T(0))) continue;
            const float phi = eigenvector_rows[i * n_pairs + j] * sign;
            // For example, phi -0.4 with sign -1, lambda 0.5 and t 3 gives 0.4 * 0.125 = 0.05.
            // With sqrt_d 2 the coordinate is 0.025.
            out[i * n_dim + (j - 1)] = (static_cast<T>(phi) * p) / sqrt_d[i];
        }
    }
    std::size_t isolated = 0;
    // This count uses the same "not > 0" test as the skip above, so it equals the number of rows
    // left at the origin.
    for (T d : sqrt_d)
        if (!(d > T(0))) ++isolated;
    return {std::move(out), isolated};
}

// Only float and double are instantiated here, so other element types have no definitions to link
// against.
#define QV_INSTANTIATE(T)                                                                                         \
    template linalg::CompressedSparseMatrix<T> gaussian_kernel_csr<T>(                                            \
        const std::vector<std::vector<std::size_t>>&, const std::vector<std::vector<T>>&, std::size_t, T, T,      \
        const std::string&);                                                                                      \
    template core::Result<linalg::CompressedSparseMatrix<T>, EmbeddingError> alpha_normalise<T>(                  \
        const linalg::CompressedSparseMatrix<T>&, T);                                                             \
    template core::Result<SymmetricOperator<T>, EmbeddingError> symmetric_diffusion_operator<T>(                  \
        const linalg::CompressedSparseMatrix<T>&);                                                                \
    template std::pair<std::vector<T>, std::size_t> diffusion_coordinates<T>(                                     \
        const std::vector<float>&, const std::vector<float>&, std::size_t, const std::vector<T>&, std::size_t,    \
        std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::diffusion
