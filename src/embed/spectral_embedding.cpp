#include "embed/spectral_embedding.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/fault.h"
#include "linalg/extreme_eigenpairs.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::embed {

std::size_t krylov_pairs(std::size_t n, std::size_t n_dim) {
    // The solver's Krylov space holds 4 k + 30 vectors for k pairs. With only
    // k = n_dim + 1 (42 vectors in 2-D) the smooth eigenvectors of a
    // manifold-like graph, whose eigenvalues lie close together, do not
    // converge and the layout is noise; 130 vectors resolve them. The basis
    // (n x vectors doubles) is kept within 256 MiB.
    constexpr std::size_t kTargetVectors = 130;
    constexpr std::size_t kBasisBytes = std::size_t{256} << 20;
    const std::size_t affordable = kBasisBytes / (sizeof(double) * std::max<std::size_t>(n, 1));
    const std::size_t vectors = std::min(kTargetVectors, affordable);
    const std::size_t k = vectors > 30 ? (vectors - 30) / 4 : 0;
    return std::max(k, n_dim + 1);
}

linalg::EigenpairSetup spectral_eigen_setup(std::size_t n, std::size_t n_dim, std::uint64_t seed) {
    linalg::EigenpairSetup setup;
    linalg::RestartedLanczosParams& params = setup.krylov;
    params.wanted = n_dim + 1;
    params.which = linalg::SpectrumEnd::Smallest;
    params.krylov_pairs = krylov_pairs(n, n_dim);
    params.residual_target = kSpectralResidualTarget;
    params.max_products = kSpectralMaxProducts;
    params.seed = seed;
    setup.spectrum_limit = -1.0;  // M = -D^-1/2 W D^-1/2 off the diagonal: spectrum in [-1, 1]
    return setup;
}

namespace {

// `release`, when given, is the graph itself: its triplets are freed once the
// operator is built, so the solve runs beside the operator alone.
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> graph_layout(const graph::CooMatrix<T>& graph,
                                                                             graph::CooMatrix<T>* release,
                                                                             std::size_t n_dim, std::uint64_t seed) {
    const std::size_t n = graph.n;
    const std::size_t m = graph.rows.size();
    QV_CHECK(graph.cols.size() == m && graph.values.size() == m, "spectral embedding: triplet lists differ in length");
    std::vector<std::vector<T>> out(n, std::vector<T>(n_dim, T(0)));

    if (n <= n_dim + 1) {
        core::ChaCha12 rng(seed);
        for (auto& row : out)
            for (auto& v : row) v = static_cast<T>(uniform_unit(rng));
        return out;
    }
    for (std::size_t k = 0; k < m; ++k)
        QV_CHECK(graph.rows[k] < n && graph.cols[k] < n, "spectral embedding: graph index out of range");

    linalg::CompressedSparseMatrix<double> mat;
    mat.nrow = mat.ncol = n;
    mat.format = linalg::SparseFormat::CSR;
    mat.indptr.assign(n + 1, 0);
    // The operator is all the solver keeps; the orderings that build it are
    // released before the solve.
    {
        // Entries ordered by column (stable), then bucketed by row: each row
        // lists its entries in ascending column order.
        std::vector<std::size_t> col_start(n + 1, 0);
        for (std::size_t k = 0; k < m; ++k) ++col_start[graph.cols[k] + 1];
        for (std::size_t c = 0; c < n; ++c) col_start[c + 1] += col_start[c];
        std::vector<std::size_t> by_col(m);
        {
            std::vector<std::size_t> cursor(col_start.begin(), col_start.end() - 1);
            for (std::size_t k = 0; k < m; ++k) by_col[cursor[graph.cols[k]]++] = k;
        }
        std::vector<std::size_t> row_start(n + 1, 0);
        for (std::size_t k = 0; k < m; ++k) ++row_start[graph.rows[k] + 1];
        for (std::size_t r = 0; r < n; ++r) row_start[r + 1] += row_start[r];
        std::vector<std::size_t> csr_cols(m);
        std::vector<double> csr_vals(m);
        {
            std::vector<std::size_t> cursor(row_start.begin(), row_start.end() - 1);
            for (const std::size_t k : by_col) {
                const std::size_t pos = cursor[graph.rows[k]]++;
                csr_cols[pos] = graph.cols[k];
                csr_vals[pos] = static_cast<double>(graph.values[k]);
            }
        }
        std::vector<std::size_t>().swap(by_col);
        std::vector<std::size_t>().swap(col_start);

        std::vector<double> degree(n, 0.0);
        for (std::size_t k = 0; k < m; ++k) degree[graph.rows[k]] += static_cast<double>(graph.values[k]);
        std::vector<double> inv_sqrt(n);
        for (std::size_t i = 0; i < n; ++i) inv_sqrt[i] = degree[i] > 1e-8 ? 1.0 / std::sqrt(degree[i]) : 0.0;

        mat.indices.reserve(m);
        mat.data.reserve(m);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t p = row_start[i]; p < row_start[i + 1]; ++p) {
                const std::size_t j = csr_cols[p];
                if (j == i) continue;
                mat.indices.push_back(j);
                mat.data.push_back(-(inv_sqrt[i] * csr_vals[p] * inv_sqrt[j]));
            }
            mat.indptr[i + 1] = mat.indices.size();
        }
    }
    if (release != nullptr) *release = graph::CooMatrix<T>{};

    const linalg::EigenpairSetup setup = spectral_eigen_setup(n, n_dim, seed);
    const linalg::RestartedLanczosParams& params = setup.krylov;
    auto solved = linalg::extreme_eigenpairs(mat, setup);
    if (!solved) return core::make_err(std::move(solved).error());
    const auto& pairs = solved.value().pairs;
    if (!pairs.converged) {
        std::size_t good = 0;
        for (double res : pairs.residuals) good += res <= params.residual_target * pairs.scale ? 1 : 0;
        auto err = core::EmbeddingError::eigen_not_converged(good, params.wanted);
        err.x = pairs.largest_residual;
        return core::make_err(std::move(err));
    }
    const std::size_t r = pairs.values.size();

    // Components pass through f32, as the layouts always have.
    for (std::size_t d = 0; d < n_dim; ++d) {
        if (d + 1 < r) {
            const double* v = pairs.vector(d + 1);
            for (std::size_t i = 0; i < n; ++i) out[i][d] = static_cast<T>(static_cast<float>(v[i]));
        } else {
            core::ChaCha12 rng(seed + static_cast<std::uint64_t>(d));
            for (std::size_t i = 0; i < n; ++i) out[i][d] = static_cast<T>(uniform_unit(rng));
        }
    }
    return out;
}

}  // namespace

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding(const graph::CooMatrix<T>& graph,
                                                                                   std::size_t n_dim,
                                                                                   std::uint64_t seed) {
    return graph_layout(graph, static_cast<graph::CooMatrix<T>*>(nullptr), n_dim, seed);
}

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding(graph::CooMatrix<T>&& graph,
                                                                                   std::size_t n_dim,
                                                                                   std::uint64_t seed) {
    return graph_layout(graph, &graph, n_dim, seed);
}

template core::Result<std::vector<std::vector<float>>, core::EmbeddingError> spectral_embedding<float>(
    const graph::CooMatrix<float>&, std::size_t, std::uint64_t);
template core::Result<std::vector<std::vector<double>>, core::EmbeddingError> spectral_embedding<double>(
    const graph::CooMatrix<double>&, std::size_t, std::uint64_t);
template core::Result<std::vector<std::vector<float>>, core::EmbeddingError> spectral_embedding<float>(
    graph::CooMatrix<float>&&, std::size_t, std::uint64_t);
template core::Result<std::vector<std::vector<double>>, core::EmbeddingError> spectral_embedding<double>(
    graph::CooMatrix<double>&&, std::size_t, std::uint64_t);

}  // namespace quorvex::embed
