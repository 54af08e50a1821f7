// Shared fixtures of the numeric-core tests.
#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg::testing {

// Random n x m triplets with about `density` of the cells filled, values in
// [-1, 1), optionally with some repeated cells.
inline CooMatrix<double> random_triplets(std::size_t n, double density, std::uint64_t seed, bool repeats) {
    // The draws are one per cell for the fill test, one more for the repeat test only when repeats
    // is set (the && short-circuits), and one per stored value. So the same seed gives a different
    // pattern with repeats on than off.
    core::Xoshiro256pp rng(seed);
    CooMatrix<double> coo;
    coo.n = n;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (core::u53(rng.next_u64()) < density) {
                // About a fifth of the filled cells get a second triplet at the same position with
                // its own value, which leaves duplicate COO entries.
                const int copies = repeats && core::u53(rng.next_u64()) < 0.2 ? 2 : 1;
                for (int c = 0; c < copies; ++c) {
                    coo.rows.push_back(i);
                    coo.cols.push_back(j);
                    // u53 lies in [0, 1), so 2u - 1 lies in [-1, 1).
                    coo.values.push_back(2.0 * core::u53(rng.next_u64()) - 1.0);
                }
            }
    return coo;
}

// Random n x m CSR matrix with ascending columns and no repeats.
inline CompressedSparseMatrix<double> random_csr(std::size_t n, std::size_t m, double density, std::uint64_t seed) {
    // Each row scans its columns once in ascending order, which keeps indices sorted and unique
    // within the row. indptr gains one entry per finished row, so it ends with n + 1 entries
    // starting at 0.
    core::Xoshiro256pp rng(seed);
    CompressedSparseMatrix<double> a;
    a.nrow = n;
    a.ncol = m;
    a.indptr.push_back(0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < m; ++j)
            if (core::u53(rng.next_u64()) < density) {
                a.indices.push_back(j);
                a.data.push_back(2.0 * core::u53(rng.next_u64()) - 1.0);
            }
        a.indptr.push_back(a.data.size());
    }
    return a;
}

// Symmetric random CSR (both triangles stored).
inline CompressedSparseMatrix<double> random_symmetric(std::size_t n, double density, std::uint64_t seed) {
    // Only the upper triangle is drawn, and each off-diagonal value is written at both (i, j) and
    // (j, i), so the matrix is exactly symmetric. The diagonal is always filled and takes no fill
    // draw, because i == j short-circuits.
    core::Xoshiro256pp rng(seed);
    CooMatrix<double> coo;
    coo.n = n;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i; j < n; ++j)
            if (i == j || core::u53(rng.next_u64()) < density) {
                const double v = 2.0 * core::u53(rng.next_u64()) - 1.0;
                coo.rows.push_back(i);
                coo.cols.push_back(j);
                coo.values.push_back(v);
                if (i != j) {
                    coo.rows.push_back(j);
                    coo.cols.push_back(i);
                    coo.values.push_back(v);
                }
            }
    return coo_to_csr(coo);
}

inline Eigen::MatrixXd to_eigen(const CompressedSparseMatrix<double>& m) {
    // Goes through sparse_to_dense and then copies element by element into Eigen.
    const auto d = sparse_to_dense(m);
    Eigen::MatrixXd out(static_cast<Eigen::Index>(m.nrow), static_cast<Eigen::Index>(m.ncol));
    for (std::size_t i = 0; i < m.nrow; ++i)
        for (std::size_t j = 0; j < m.ncol; ++j) out(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = d(i, j);
    return out;
}

// Runs f() with `threads` workers and restores the default.
template <class F>
auto with_threads(std::size_t threads, F f) {
    // Setting 0 restores the default worker count. The result of f is held so it can be returned
    // after that reset.
    core::set_num_threads(threads);
    auto r = f();
    core::set_num_threads(0);
    return r;
}

template <class T>
bool same_matrix(const CompressedSparseMatrix<T>& a, const CompressedSparseMatrix<T>& b) {
    // Exact comparison with the format included, so a CSR and a CSC holding the same values count
    // as different.
    return a.nrow == b.nrow && a.ncol == b.ncol && a.format == b.format && a.indptr == b.indptr &&
           a.indices == b.indices && a.data == b.data;
}

}  // namespace quorvex::linalg::testing
