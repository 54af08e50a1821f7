#include "embed/spectral_embedding.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/fault.h"
#include "graph/entry_walk.h"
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

// -D^-1/2 W D^-1/2 without its diagonal, in CSR with the columns of every
// row ascending (repeated columns keep their storage order). The degrees
// sum every row in storage order, diagonal included. Built in the arrays of
// the result alone: the raw weights are placed row by row, sorted within a
// row where they are not yet, then scaled in place with the diagonal
// squeezed out.
template <class Graph>
linalg::CompressedSparseMatrix<double> normalised_operator(const Graph& graph) {
    const std::size_t n = graph::vertex_count(graph);
    const std::size_t m = graph::entry_count(graph);
    linalg::CompressedSparseMatrix<double> mat;
    mat.nrow = mat.ncol = n;
    mat.format = linalg::SparseFormat::CSR;
    mat.indptr.assign(n + 1, 0);
    std::vector<double> degree(n, 0.0);
    graph::for_each_entry(graph, [&](std::size_t i, std::size_t, auto w) {
        ++mat.indptr[i + 1];
        degree[i] += static_cast<double>(w);
    });
    for (std::size_t i = 0; i < n; ++i) mat.indptr[i + 1] += mat.indptr[i];
    mat.indices.resize(m);
    mat.data.resize(m);
    {
        std::vector<std::size_t> cursor(mat.indptr.begin(), mat.indptr.end() - 1);
        graph::for_each_entry(graph, [&](std::size_t i, std::size_t j, auto w) {
            const std::size_t at = cursor[i]++;
            mat.indices[at] = j;
            mat.data[at] = static_cast<double>(w);
        });
    }
    std::vector<std::pair<std::size_t, double>> row;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = mat.indptr[i], hi = mat.indptr[i + 1];
        if (std::is_sorted(mat.indices.begin() + static_cast<std::ptrdiff_t>(lo),
                           mat.indices.begin() + static_cast<std::ptrdiff_t>(hi)))
            continue;
        row.clear();
        for (std::size_t p = lo; p < hi; ++p) row.emplace_back(mat.indices[p], mat.data[p]);
        std::stable_sort(row.begin(), row.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t p = lo; p < hi; ++p) {
            mat.indices[p] = row[p - lo].first;
            mat.data[p] = row[p - lo].second;
        }
    }
    std::vector<std::pair<std::size_t, double>>().swap(row);

    std::vector<double> inv_sqrt(n);
    for (std::size_t i = 0; i < n; ++i) inv_sqrt[i] = degree[i] > 1e-8 ? 1.0 / std::sqrt(degree[i]) : 0.0;
    std::vector<double>().swap(degree);
    std::size_t out = 0;
    std::size_t lo = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t hi = mat.indptr[i + 1];
        for (std::size_t p = lo; p < hi; ++p) {
            const std::size_t j = mat.indices[p];
            if (j == i) continue;
            mat.indices[out] = j;
            mat.data[out] = -(inv_sqrt[i] * mat.data[p] * inv_sqrt[j]);
            ++out;
        }
        lo = hi;
        mat.indptr[i + 1] = out;
    }
    mat.indices.resize(out);
    mat.data.resize(out);
    return mat;
}

// `release`, when given, is the graph itself: it is freed once the operator
// is built, so the solve runs beside the operator alone.
template <class T, class Graph>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> graph_layout(const Graph& graph, Graph* release,
                                                                             std::size_t n_dim, std::uint64_t seed) {
    const std::size_t n = graph::vertex_count(graph);
    graph::check_entries(graph, "spectral embedding");
    std::vector<std::vector<T>> out(n, std::vector<T>(n_dim, T(0)));

    if (n <= n_dim + 1) {
        core::ChaCha12 rng(seed);
        for (auto& row : out)
            for (auto& v : row) v = static_cast<T>(uniform_unit(rng));
        return out;
    }

    const linalg::CompressedSparseMatrix<double> mat = normalised_operator(graph);
    if (release != nullptr) *release = Graph{};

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
    return graph_layout<T>(graph, static_cast<graph::CooMatrix<T>*>(nullptr), n_dim, seed);
}

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding(const graph::CompactRows<T>& graph,
                                                                                   std::size_t n_dim,
                                                                                   std::uint64_t seed) {
    return graph_layout<T>(graph, static_cast<graph::CompactRows<T>*>(nullptr), n_dim, seed);
}

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding(graph::CompactRows<T>&& graph,
                                                                                   std::size_t n_dim,
                                                                                   std::uint64_t seed) {
    return graph_layout<T>(graph, &graph, n_dim, seed);
}

#define QV_INSTANTIATE(T)                                                                                       \
    template core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding<T>(             \
        const graph::CooMatrix<T>&, std::size_t, std::uint64_t);                                                \
    template core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding<T>(             \
        const graph::CompactRows<T>&, std::size_t, std::uint64_t);                                              \
    template core::Result<std::vector<std::vector<T>>, core::EmbeddingError> spectral_embedding<T>(             \
        graph::CompactRows<T>&&, std::size_t, std::uint64_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
