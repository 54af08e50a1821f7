/*
 * Turns a powered diffusion operator into the PHATE potential and measures the distances between
 * its rows. compute_potential raises the CSR operator to the power t, then transform_potential
 * rewrites each stored probability in place: logarithmically for gamma near 1, not at all for
 * gamma near -1, and as p^c / c otherwise. Unstored entries are never touched, so callers that
 * densify rows pass unstored_potential(gamma) as the fill to match stored zeros.
 * potential_distances densifies all rows, fills the upper triangle and mirrors it, and rejects
 * non-finite results. full_road_peak_bytes and check_available_memory estimate and test memory
 * before such quadratic steps.
 */
#include "diffusion/potential.h"

#include <algorithm>
#include <cmath>

#include "core/fault.h"
#include "core/memory.h"
#include "core/parallel.h"
#include "distance/kernels.h"
#include "linalg/sparse_product.h"

namespace quorvex::diffusion {

using core::EmbeddingError;

namespace {

template <class T>
bool is_log_potential(T gamma) {
    // A tolerance test rather than equality, so a gamma that comes out near 1 after rounding still
    // takes the logarithmic branch; a NaN gamma fails both this test and the identity test.
    return std::fabs(gamma - T(1)) < T(1e-10);
}

template <class T>
bool is_identity_potential(T gamma) {
    return std::fabs(gamma + T(1)) < T(1e-10);
}

}  // namespace

template <class T>
void transform_potential(linalg::CompressedSparseMatrix<T>& m, T gamma) {
    // Returns before the CSR check, so the identity potential accepts any storage layout; the
    // power branch would give c = 1 and p^1 / 1 here anyway.
    if (is_identity_potential(gamma)) return;
    QV_CHECK(m.is_csr(), "Matrix must be CSR format");
    std::vector<T>& data = m.data;
    if (is_log_potential(gamma)) {
        core::parallel_for(
            0, data.size(),
            [&](std::size_t e) {
                T x = data[e];
                // The negated comparison also catches NaN, which becomes 1 and so maps to -ln(1 +
                // 1e-7), about -1e-7; a negative value becomes 0.
                if (!(x <= T(1))) x = T(1);
                if (x < T(0)) x = T(0);
                // The 1e-7 offset keeps the logarithm finite at p = 0: p = 0 gives -ln(1e-7) ≈
                // 16.1, the value unstored_potential reports for absent entries, and p = 1 gives
                // about 0.
                data[e] = -std::log(x + T(1e-7));
            },
            4096);
    } else {
        // c is half the distance of gamma below 1: gamma = 0 gives c = 0.5, so p = 0.25 becomes
        // 0.25^0.5 / 0.5 = 1.0; gamma above 1 makes c negative, a stored 0 turns infinite, and
        // potential_distances then reports it.
        const T c = (T(1) - gamma) * T(0.5);
        core::parallel_for(0, data.size(), [&](std::size_t e) { data[e] = std::pow(data[e], c) / c; }, 4096);
    }
}

template <class T>
core::Result<linalg::CompressedSparseMatrix<T>, EmbeddingError> compute_potential(
    const linalg::CompressedSparseMatrix<T>& matrix, std::size_t t, T gamma) {
    auto powered = linalg::sparse_matrix_power(matrix, t);
    if (!powered) return core::make_err(std::move(powered).error());
    linalg::CompressedSparseMatrix<T> m = std::move(powered).value();
    transform_potential(m, gamma);
    return m;
}

template <class T>
T unstored_potential(T gamma) {
    // Evaluates the same expression in T as the log branch of transform_potential at p = 0, so
    // fill and stored zeros agree exactly.
    return is_log_potential(gamma) ? -std::log(T(1e-7)) : T(0);
}

template <class T>
std::vector<T> csr_row_to_dense(const linalg::CompressedSparseMatrix<T>& matrix, std::size_t i, T fill) {
    QV_CHECK(matrix.is_csr(), "Matrix must be CSR format");
    std::vector<T> row(matrix.ncol, fill);
    for (std::size_t e = matrix.indptr[i]; e < matrix.indptr[i + 1]; ++e) row[matrix.indices[e]] = matrix.data[e];
    return row;
}

template <class T>
double full_road_peak_bytes(std::size_t n, std::size_t nnz, std::size_t t) {
    const double sq = static_cast<double>(n) * static_cast<double>(n);
    const double value = sizeof(T), entry = sizeof(T) + sizeof(std::size_t);
    // For t of 2 or more the powered operator is costed as fully dense, at n^2 entries of value
    // plus index; for t ≤ 1 it keeps the original nnz entries.
    const double powered = t <= 1 ? static_cast<double>(nnz) * entry : sq * entry;
    const double powering = linalg::matrix_power_peak_bytes(n, nnz, t, sizeof(T));
    const double distances = powered + 2.0 * sq * value;
    const double mds = 2.0 * sq * value;
    // Example with T = double, n = 1000, nnz = 10000, t = 2: sq = 1e6, entry = 16, powered =
    // 1.6e7, distances = 1.6e7 + 1.6e7 = 3.2e7 bytes and mds = 1.6e7, so the result is 3.2e7
    // unless the powering estimate is larger.
    return std::max({powering, distances, mds});
}

core::Result<core::Unit, EmbeddingError> check_available_memory(double bytes, const std::string& what) {
    const auto available = core::available_memory_bytes();
    // An unreadable memory figure lets the work proceed; only a readable figure below the estimate
    // produces the error.
    if (!available || bytes <= static_cast<double>(*available)) return core::Unit{};
    return core::make_err(EmbeddingError::invalid_input(
        what + " need about " + core::format_bytes(bytes) + " of memory, but only " +
        core::format_bytes(static_cast<double>(*available)) +
        " is available: set n_landmarks (for example 2000) to work on landmarks instead."));
}

template <class T>
core::Result<DistanceMatrix<T>, EmbeddingError> potential_distances(const linalg::CompressedSparseMatrix<T>& u,
                                                                    core::DistanceMetric metric, T fill) {
    QV_CHECK(u.is_csr(), "Matrix must be CSR format");
    const std::size_t r = u.nrow, c = u.ncol;
    {
        // Counts the dense r x c rows plus the r x r result, both in T, and is checked before
        // anything is allocated.
        const double bytes = (static_cast<double>(r) * static_cast<double>(c) +
                              static_cast<double>(r) * static_cast<double>(r)) *
                             sizeof(T);
        auto ok = check_available_memory(bytes, "The pairwise potential distances of " + std::to_string(r) +
                                                    " rows");
        if (!ok) return core::make_err(std::move(ok).error());
    }
    // Tested after the memory check and only for two or more rows, so a single row with Manhattan
    // still returns a 1 x 1 zero matrix.
    if (metric == core::DistanceMetric::Manhattan && r >= 2)
        core::fail("Manhattan distance is not supported for potential distances");

    std::vector<T> dense(r * c);
    core::parallel_for(
        0, r,
        [&](std::size_t i) {
            T* row = dense.data() + i * c;
            std::fill(row, row + c, fill);
            for (std::size_t e = u.indptr[i]; e < u.indptr[i + 1]; ++e) row[u.indices[e]] = u.data[e];
        },
        16);
    std::vector<T> norms;
    if (metric == core::DistanceMetric::Cosine)
        core::parallel_map(r, norms, [&](std::size_t i) { return distance::l2_norm(dense.data() + i * c, c); }, 64);

    DistanceMatrix<T> d;
    d.n = r;
    d.values.assign(r * r, T(0));
    // Row i writes (i, j) and (j, i) for j > i: no two rows share a cell.
    core::parallel_for(
        0, r,
        [&](std::size_t i) {
            const T* a = dense.data() + i * c;
            for (std::size_t j = i + 1; j < r; ++j) {
                const T* b = dense.data() + j * c;
                T dist;
                if (metric == core::DistanceMetric::Cosine) {
                    const T dot = distance::dot(a, b, c);
                    const T p = norms[i] * norms[j];
                    // A zero-norm row gets distance 0 to every other row instead of dividing by
                    // zero.
                    dist = p > T(0) ? T(1) - dot / p : T(0);
                } else {
                    dist = std::sqrt(distance::squared_euclidean(a, b, c));
                }
                d.values[i * r + j] = dist;
                d.values[j * r + i] = dist;
            }
        },
        1);
    // Swapping with an empty vector frees the dense rows before the finiteness scan, so from here
    // on only the result is held.
    std::vector<T>().swap(dense);
    // Scans in blocks of 65536 entries and ANDs the block verdicts, so any infinity or NaN rejects
    // the whole matrix.
    const bool finite = core::parallel_fold(
        d.values.size(), std::size_t{1} << 16, true,
        [&](std::size_t lo, std::size_t hi) {
            for (std::size_t e = lo; e < hi; ++e)
                if (!std::isfinite(d.values[e])) return false;
            return true;
        },
        [](bool x, bool y) { return x && y; });
    if (!finite)
        return core::make_err(EmbeddingError::invalid_input(
            "The potential distances are not all finite: gamma must be a number, and a gamma above 1 needs every "
            "stored transition probability of the powered operator to be positive."));
    return d;
}

#define QV_INSTANTIATE(T)                                                                                         \
    template core::Result<linalg::CompressedSparseMatrix<T>, EmbeddingError> compute_potential<T>(                \
        const linalg::CompressedSparseMatrix<T>&, std::size_t, T);                                                \
    template void transform_potential<T>(linalg::CompressedSparseMatrix<T>&, T);                                  \
    template T unstored_potential<T>(T);                                                                          \
    template double full_road_peak_bytes<T>(std::size_t, std::size_t, std::size_t);                               \
    template std::vector<T> csr_row_to_dense<T>(const linalg::CompressedSparseMatrix<T>&, std::size_t, T);        \
    template core::Result<DistanceMatrix<T>, EmbeddingError> potential_distances<T>(                              \
        const linalg::CompressedSparseMatrix<T>&, core::DistanceMetric, T);
// Explicit instantiations for float and double; these are the only types defined for the templates
// above.
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::diffusion
