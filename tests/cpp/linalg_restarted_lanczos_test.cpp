#include <gtest/gtest.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/random.h"
#include "linalg/bounded_ldlt.h"
#include "linalg/lanczos.h"
#include "linalg/extreme_eigenpairs.h"
#include "linalg/restarted_lanczos.h"
#include "linalg_test_util.h"

using namespace quorvex;
using namespace quorvex::linalg;
using namespace quorvex::linalg::testing;

namespace {

// -D^(-1/2) W D^(-1/2) of a graph given by symmetric triplets (no diagonal):
// the normalised Laplacian minus the identity, as the spectral start uses it.
CompressedSparseMatrix<double> shifted_normalised_laplacian(const CooMatrix<double>& w) {
    std::vector<double> degree(w.n, 0.0);
    for (std::size_t e = 0; e < w.rows.size(); ++e) degree[w.rows[e]] += w.values[e];
    CooMatrix<double> m;
    m.n = w.n;
    for (std::size_t e = 0; e < w.rows.size(); ++e) {
        m.rows.push_back(w.rows[e]);
        m.cols.push_back(w.cols[e]);
        m.values.push_back(-w.values[e] / std::sqrt(degree[w.rows[e]] * degree[w.cols[e]]));
    }
    return coo_to_csr(m);
}

CooMatrix<double> path_graph(std::size_t n) {
    CooMatrix<double> g;
    g.n = n;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        g.rows.insert(g.rows.end(), {i, i + 1});
        g.cols.insert(g.cols.end(), {i + 1, i});
        g.values.insert(g.values.end(), {1.0, 1.0});
    }
    return g;
}

// Symmetrised (union) k-NN graph of a noisy 3-D spiral t in [0, 3 pi].
CooMatrix<double> spiral_graph(std::size_t n, std::size_t k, std::uint64_t seed) {
    core::Xoshiro256pp rng(seed);
    std::vector<std::array<double, 3>> x(n);
    for (auto& p : x) {
        const double t = 3.0 * M_PI * core::u53(rng.next_u64());
        const double u1 = std::max(core::u53(rng.next_u64()), 1e-300), u2 = core::u53(rng.next_u64());
        p = {t * std::cos(t), t * std::sin(t), 0.05 * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2)};
    }
    std::vector<std::vector<char>> adj(n, std::vector<char>(n, 0));
    std::vector<std::pair<double, std::size_t>> d(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (int c = 0; c < 3; ++c) s += (x[i][c] - x[j][c]) * (x[i][c] - x[j][c]);
            d[j] = {j == i ? INFINITY : s, j};
        }
        std::partial_sort(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(k), d.end());
        for (std::size_t q = 0; q < k; ++q) adj[i][d[q].second] = adj[d[q].second][i] = 1;
    }
    CooMatrix<double> g;
    g.n = n;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (adj[i][j]) {
                g.rows.push_back(i);
                g.cols.push_back(j);
                g.values.push_back(1.0);
            }
    return g;
}

double true_residual(const CompressedSparseMatrix<double>& a, const RestartedLanczosResult& r, std::size_t q) {
    std::vector<double> x(r.vector(q), r.vector(q) + r.n), ax(r.n);
    csr_matvec(a, x, ax);
    double s = 0.0;
    for (std::size_t i = 0; i < r.n; ++i) s += (ax[i] - r.values[q] * x[i]) * (ax[i] - r.values[q] * x[i]);
    return std::sqrt(s);
}

}  // namespace

RestartedLanczosParams smallest(std::size_t wanted, double target, std::size_t budget) {
    RestartedLanczosParams p;
    p.wanted = wanted;
    p.which = SpectrumEnd::Smallest;
    p.krylov_pairs = 25;  // a 130-vector basis, as the spectral start uses
    p.residual_target = target;
    p.max_products = budget;
    p.seed = 42;
    return p;
}

double abs_cosine(const double* x, const std::vector<double>& y) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        xy += x[i] * y[i];
        xx += x[i] * x[i];
        yy += y[i] * y[i];
    }
    return std::fabs(xy) / std::sqrt(xx * yy);
}

TEST(LinalgRestartedLanczos, PathGraphConvergesToTheExactPairs) {
    // Normalised Laplacian of the path graph: eigenvalues 1 - cos(pi j / (n - 1)),
    // eigenvectors sqrt(d_i) cos(pi j i / (n - 1)); the smallest gaps are ~4e-6.
    const std::size_t n = 2000;
    const auto a = shifted_normalised_laplacian(path_graph(n));
    const auto r = restarted_lanczos(a, smallest(3, 1e-8, 20000)).value();
    ASSERT_TRUE(r.converged);
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_LE(r.largest_residual, 1e-8);
    EXPECT_GT(r.cycles, 0u);
    std::printf("path graph n = %zu: %zu products, %zu restarts, largest residual %.2e\n", n, r.products, r.cycles,
                r.largest_residual);
    const auto first = ritz_pairs(run_lanczos(a, 25, 42).value(), 3, false).value();
    double first_worst_value = 0.0, first_worst_cos = 1.0;
    for (std::size_t q = 0; q < 3; ++q) {
        const double angle = M_PI * static_cast<double>(q) / static_cast<double>(n - 1);
        std::vector<double> exact(n);
        for (std::size_t i = 0; i < n; ++i)
            exact[i] = std::sqrt(i == 0 || i + 1 == n ? 1.0 : 2.0) * std::cos(angle * static_cast<double>(i));
        EXPECT_NEAR(r.values[q], -std::cos(angle), 1e-9);
        EXPECT_GE(abs_cosine(r.vector(q), exact), 0.99);
        // The recurrence's residual is the true one (to rounding).
        EXPECT_LE(true_residual(a, r, q), 1e-8 + 1e-12);
        std::vector<double> fv(n);
        for (std::size_t i = 0; i < n; ++i) fv[i] = first.rows[i][q];
        first_worst_value = std::max(first_worst_value, std::fabs(first.values[q] + std::cos(angle)));
        first_worst_cos = std::min(first_worst_cos, abs_cosine(fv.data(), exact));
    }
    // The single pass alone is far from these pairs.
    EXPECT_TRUE(first_worst_value > 1e-9 || first_worst_cos < 0.99);
}

TEST(LinalgRestartedLanczos, SpiralGraphAgreesWithTheDenseSolver) {
    const std::size_t n = 1000;
    const auto a = shifted_normalised_laplacian(spiral_graph(n, 10, 1));
    const auto r = restarted_lanczos(a, smallest(3, 1e-8, 20000)).value();
    ASSERT_TRUE(r.converged);
    std::printf("spiral graph n = %zu: %zu products, %zu restarts\n", n, r.products, r.cycles);
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(to_eigen(a));
    for (std::size_t q = 0; q < 3; ++q) {
        const auto qi = static_cast<Eigen::Index>(q);
        EXPECT_NEAR(r.values[q], dense.eigenvalues()(qi), 1e-9);
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = dense.eigenvectors()(static_cast<Eigen::Index>(i), qi);
        EXPECT_GE(abs_cosine(r.vector(q), v), 0.99);
        EXPECT_LE(true_residual(a, r, q), 1e-8);
    }
}

TEST(LinalgRestartedLanczos, FirstPassConvergenceKeepsTheBitsOfTheSinglePass) {
    // Well-separated ends converge in the single Krylov pass.
    auto m = random_symmetric(2000, 3.0 / 2000.0, 9);
    for (auto& v : m.data) v *= 0.2;
    const double ends[3] = {10.0, 8.0, 6.0};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t row = i * 600;
        for (std::size_t p = m.indptr[row]; p < m.indptr[row + 1]; ++p)
            if (m.indices[p] == row) m.data[p] += ends[i];
    }
    RestartedLanczosParams p;
    p.wanted = 3;
    p.krylov_pairs = 3;
    p.seed = 1;
    const auto r = restarted_lanczos(m, p).value();
    ASSERT_TRUE(r.converged);
    EXPECT_EQ(r.cycles, 0u);
    const auto single = run_lanczos(m, 3, 1).value();
    EXPECT_EQ(r.products, single.n_steps);
    const auto pairs = ritz_pairs(single, 3, true).value();
    for (std::size_t q = 0; q < 3; ++q) {
        EXPECT_EQ(static_cast<float>(r.values[q]), pairs.values[q]);
        for (std::size_t i = 0; i < m.nrow; ++i) ASSERT_EQ(static_cast<float>(r.vector(q)[i]), pairs.rows[i][q]);
    }
}

TEST(LinalgRestartedLanczos, SameBitsAtAnyThreadCountAndAnHonestBudget) {
    const auto a = shifted_normalised_laplacian(path_graph(6000));  // parallel products and projections
    const auto params = smallest(3, 1e-8, 600);
    const auto one = with_threads(1, [&] { return restarted_lanczos(a, params).value(); });
    const auto many = with_threads(3, [&] { return restarted_lanczos(a, params).value(); });
    EXPECT_EQ(one.values, many.values);
    EXPECT_EQ(one.vectors, many.vectors);
    EXPECT_EQ(one.products, many.products);
    // 600 products do not resolve gaps of 5e-7: reported, not hidden.
    EXPECT_FALSE(one.converged);
    EXPECT_LE(one.products, 600u);
    EXPECT_GT(one.largest_residual, 1e-8 * one.scale);
    double worst = 0.0;
    for (std::size_t q = 0; q < 3; ++q) worst = std::max(worst, true_residual(a, one, q));
    EXPECT_NEAR(worst, one.largest_residual, 1e-6 + 0.01 * one.largest_residual);

    CompressedSparseMatrix<double> empty = csr_from_parts<double>({}, {}, {0}, 0, 0);
    EXPECT_EQ(restarted_lanczos(empty, params).error().kind, core::EmbeddingError::Kind::EmptyData);
}

namespace {

// The set-up the spectral start uses on its normalised operator.
EigenpairSetup spectral_setup(std::size_t wanted) {
    EigenpairSetup s;
    s.krylov = smallest(wanted, 1e-8, 1000);
    s.spectrum_limit = -1.0;
    return s;
}

// Exact pairs of the path graph's normalised operator: value -cos(pi j / (n - 1)).
std::vector<double> path_vector(std::size_t n, std::size_t j) {
    const double angle = M_PI * static_cast<double>(j) / static_cast<double>(n - 1);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::sqrt(i == 0 || i + 1 == n ? 1.0 : 2.0) * std::cos(angle * static_cast<double>(i));
    return v;
}

}  // namespace

TEST(LinalgExtremeEigenpairs, LongPathsConvergeByShiftAndInvert) {
    // Gaps of ~4e-6 (n = 2000) and ~4e-8 (n = 20000) between the wanted pairs:
    // the single pass cannot separate them; the factor of the tridiagonal
    // operator has one entry per row.
    struct Case {
        std::size_t n;
        bool dense_oracle;
    };
    for (const Case c : {Case{2000, true}, Case{20000, false}}) {
        const auto a = shifted_normalised_laplacian(path_graph(c.n));
        const auto out = extreme_eigenpairs(a, spectral_setup(3)).value();
        const auto& r = out.pairs;
        ASSERT_TRUE(r.converged) << c.n;
        EXPECT_EQ(out.road, EigenRoad::ShiftInvert);
        EXPECT_LE(out.factor_entries, c.n);
        std::printf("path n = %zu: %zu products, largest residual %.2e\n", c.n, r.products, r.largest_residual);
        ASSERT_EQ(r.values.size(), 3u);
        // Values: the dense solver on the tridiagonal operator (n = 2000) or the
        // closed form; vectors: the closed form.
        std::vector<double> values(3);
        std::vector<std::vector<double>> vectors(3);
        Eigen::VectorXd diag = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(c.n));
        Eigen::VectorXd sub(static_cast<Eigen::Index>(c.n - 1));
        for (std::size_t i = 0; i + 1 < c.n; ++i)
            for (std::size_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p)
                if (a.indices[p] == i + 1) sub(static_cast<Eigen::Index>(i)) = a.data[p];
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense;
        if (c.dense_oracle) dense.computeFromTridiagonal(diag, sub, Eigen::EigenvaluesOnly);
        for (std::size_t q = 0; q < 3; ++q) {
            values[q] = c.dense_oracle ? dense.eigenvalues()(static_cast<Eigen::Index>(q))
                                       : -std::cos(M_PI * static_cast<double>(q) / static_cast<double>(c.n - 1));
            vectors[q] = path_vector(c.n, q);
        }
        for (std::size_t q = 0; q < 3; ++q) {
            EXPECT_NEAR(r.values[q], values[q], 1e-9) << c.n << " pair " << q;  // largest |eigenvalue| is 1
            EXPECT_GE(abs_cosine(r.vector(q), vectors[q]), 0.99) << c.n << " pair " << q;
            EXPECT_LE(true_residual(a, r, q), 1e-8) << c.n << " pair " << q;
            EXPECT_NEAR(true_residual(a, r, q), r.residuals[q], 1e-12);
        }
    }
}

TEST(LinalgExtremeEigenpairs, TopPairsOfADiffusionOperatorOnALongPath) {
    // P = D^-1/2 W D^-1/2 of a path with self-loops making every degree 3:
    // P = I - L/3 with L the path's combinatorial Laplacian, so the largest
    // pairs are 1 - (2 - 2 cos(pi j / n)) / 3 and cos(pi j (i + 1/2) / n).
    const std::size_t n = 3000;
    auto g = path_graph(n);
    for (std::size_t i = 0; i < n; ++i) {
        g.rows.push_back(i);
        g.cols.push_back(i);
        g.values.push_back(i == 0 || i + 1 == n ? 2.0 : 1.0);
    }
    auto a = shifted_normalised_laplacian(g);
    for (auto& v : a.data) v = -v;
    EigenpairSetup s;
    s.krylov.wanted = 4;
    s.krylov.which = SpectrumEnd::Largest;
    s.krylov.krylov_pairs = 4;
    s.krylov.residual_target = 1e-8;
    s.krylov.max_products = 300;
    s.krylov.seed = 3;
    s.spectrum_limit = 1.0;
    const auto out = extreme_eigenpairs(a, s).value();
    ASSERT_TRUE(out.pairs.converged);
    EXPECT_EQ(out.road, EigenRoad::ShiftInvert);
    for (std::size_t q = 0; q < 4; ++q) {
        const double angle = M_PI * static_cast<double>(q) / static_cast<double>(n);
        EXPECT_NEAR(out.pairs.values[q], 1.0 - (2.0 - 2.0 * std::cos(angle)) / 3.0, 1e-9);
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::cos(angle * (static_cast<double>(i) + 0.5));
        EXPECT_GE(abs_cosine(out.pairs.vector(q), v), 0.99);
        EXPECT_LE(out.pairs.residuals[q], 1e-8);
    }
}

TEST(LinalgExtremeEigenpairs, FirstPassBitsAndThreadCounts) {
    // A well-separated spectrum: the first pass converges and is delivered as is.
    auto m = random_symmetric(2000, 3.0 / 2000.0, 9);
    for (auto& v : m.data) v *= 0.2;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t row = i * 600;
        for (std::size_t p = m.indptr[row]; p < m.indptr[row + 1]; ++p)
            if (m.indices[p] == row) m.data[p] -= 10.0 - 2.0 * static_cast<double>(i);
    }
    EigenpairSetup s = spectral_setup(3);
    s.spectrum_limit = -20.0;
    const auto first = extreme_eigenpairs(m, s).value();
    const auto plain = restarted_lanczos(m, s.krylov).value();
    ASSERT_TRUE(first.pairs.converged);
    EXPECT_EQ(first.road, EigenRoad::FirstPass);
    EXPECT_EQ(first.pairs.values, plain.values);
    EXPECT_EQ(first.pairs.vectors, plain.vectors);

    // The shift-and-invert road gives the same bits with 1, 3 and 8 workers.
    const auto a = shifted_normalised_laplacian(path_graph(6000));
    const auto one = with_threads(1, [&] { return extreme_eigenpairs(a, spectral_setup(3)).value(); });
    for (int threads : {3, 8}) {
        const auto many = with_threads(threads, [&] { return extreme_eigenpairs(a, spectral_setup(3)).value(); });
        EXPECT_EQ(one.pairs.values, many.pairs.values);
        EXPECT_EQ(one.pairs.vectors, many.pairs.vectors);
        EXPECT_EQ(one.pairs.products, many.pairs.products);
    }
}

TEST(LinalgExtremeEigenpairs, FillingOrFarPairsGoToTheRestarts) {
    // Past the fill bound (a grid: small eigenvalues near the bound, factor
    // of n log n entries) or with the wanted pairs far from the bound (a
    // random graph), the restarted iteration runs exactly as on its own.
    const std::size_t side = 60, n_rand = 1500;
    CooMatrix<double> grid;
    grid.n = side * side;
    auto link = [](CooMatrix<double>& g, std::size_t i, std::size_t j) {
        g.rows.insert(g.rows.end(), {i, j});
        g.cols.insert(g.cols.end(), {j, i});
        g.values.insert(g.values.end(), {1.0, 1.0});
    };
    for (std::size_t r = 0; r < side; ++r)
        for (std::size_t c = 0; c < side; ++c) {
            if (c + 1 < side) link(grid, r * side + c, r * side + c + 1);
            if (r + 1 < side) link(grid, r * side + c, (r + 1) * side + c);
        }
    auto random = path_graph(n_rand);
    core::Xoshiro256pp rng(5);
    for (std::size_t e = 0; e < 4 * n_rand; ++e) {
        const std::size_t i = rng.next_u64() % n_rand, j = rng.next_u64() % n_rand;
        if (i != j) link(random, i, j);
    }
    for (const bool is_grid : {true, false}) {
        const auto a = shifted_normalised_laplacian(is_grid ? grid : random);
        EigenpairSetup s = spectral_setup(3);
        s.krylov.krylov_pairs = 3;         // a 42-vector first pass
        s.krylov.residual_target = 1e-14;  // out of reach: no road delivers
        s.krylov.max_products = 200;
        s.factor_entries_per_row = 4;
        const auto out = extreme_eigenpairs(a, s).value();
        EXPECT_EQ(out.factor_refused, is_grid);
        EXPECT_EQ(out.factor_entries, 0u);
        EXPECT_EQ(out.road, EigenRoad::Restarts);
        const auto plain = restarted_lanczos(a, s.krylov).value();
        EXPECT_EQ(out.pairs.values, plain.values);
        EXPECT_EQ(out.pairs.vectors, plain.vectors);
        EXPECT_EQ(out.pairs.products, plain.products);
    }
}

namespace {

// ||B y - x|| / ||x|| for B = sign A + shift I.
double solve_residual(const CompressedSparseMatrix<double>& a, double sign, double shift, const std::vector<double>& x,
                      const std::vector<double>& y) {
    std::vector<double> ay(x.size());
    csr_matvec(a, y, ay);
    double rr = 0.0, xx = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double r = sign * ay[i] + shift * y[i] - x[i];
        rr += r * r;
        xx += x[i] * x[i];
    }
    return std::sqrt(rr / xx);
}

std::vector<double> random_vector(std::size_t n, std::uint64_t seed) {
    core::Xoshiro256pp rng(seed);
    std::vector<double> x(n);
    for (double& v : x) v = 2.0 * core::u53(rng.next_u64()) - 1.0;
    return x;
}

}  // namespace

// A chain of a million vertices with vertex 1 also joined to the 3000 of
// highest index: the minimum-degree ordering hashes a vertex by the sum of
// the indices in its list, which the hub carries past 2^31. In 32-bit
// indices that overflowed and the ordering never returned; the sanitizer
// run of this suite catches any overflow left.
TEST(LinalgBoundedLdlt, HubGraphIsOrderedFactoredAndSolved) {
    const std::size_t n = 1000000, hub = 3000;
    CooMatrix<double> g = path_graph(n);
    for (std::size_t j = n - hub; j < n; ++j) {
        g.rows.insert(g.rows.end(), {1, j});
        g.cols.insert(g.cols.end(), {j, 1});
        g.values.insert(g.values.end(), {1.0, 1.0});
    }
    const auto a = shifted_normalised_laplacian(g);
    g = CooMatrix<double>{};
    BoundedLdlt factor;
    ASSERT_TRUE(factor.analyse(a, 1.0, 48 * n));
    EXPECT_GE(factor.factor_entries(), n - 1);
    EXPECT_LE(factor.factor_entries(), 4 * n);  // a chain and a star fill in little
    const double shift = 1.001;                 // spectrum of A in [-1, 1]
    ASSERT_TRUE(factor.factorise(shift));
    const std::vector<double> x = random_vector(n, 3);
    std::vector<double> y(n);
    factor.solve(x, y);
    EXPECT_LT(solve_residual(a, 1.0, shift, x, y), 1e-8);
}

// Against a dense solve of the same matrix, B = sign * A + shift I read from
// A's lower triangle: a symmetric pattern with repeated entries (summed), and
// a pattern that is not symmetric (ordered as A^T + A), each for both signs.
TEST(LinalgBoundedLdlt, SolvesAgreeWithADenseFactor) {
    const std::size_t n = 300;
    struct Case {
        const char* name;
        CompressedSparseMatrix<double> a;
    };
    // symmetric values with repeated cells: (i, j) and (j, i) from one draw
    CooMatrix<double> sym;
    sym.n = n;
    {
        const CooMatrix<double> t = random_triplets(n, 0.01, 5, true);
        for (std::size_t e = 0; e < t.rows.size(); ++e) {
            sym.rows.insert(sym.rows.end(), {t.rows[e], t.cols[e]});
            sym.cols.insert(sym.cols.end(), {t.cols[e], t.rows[e]});
            sym.values.insert(sym.values.end(), {t.values[e], t.values[e]});
        }
    }
    const Case cases[] = {{"symmetric with repeats", coo_to_csr(sym)}, {"pattern not symmetric", coo_to_csr(random_triplets(n, 0.02, 4, true))}};
    for (const Case& c : cases)
        for (const double sign : {1.0, -1.0}) {
            Eigen::MatrixXd b = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t e = c.a.indptr[i]; e < c.a.indptr[i + 1]; ++e) {
                    const std::size_t j = c.a.indices[e];
                    if (j > i) continue;
                    b(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) += sign * c.a.data[e];
                    if (j != i) b(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i)) += sign * c.a.data[e];
                }
            // a shift past the most negative eigenvalue keeps B positive definite
            const double lowest = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(b).eigenvalues()(0);
            const double shift = 0.5 - lowest;
            b.diagonal().array() += shift;
            BoundedLdlt factor;
            ASSERT_TRUE(factor.analyse(c.a, sign, n * n)) << c.name;
            ASSERT_TRUE(factor.factorise(shift)) << c.name;
            const std::vector<double> x = random_vector(n, 6);
            std::vector<double> y(n);
            factor.solve(x, y);
            const Eigen::VectorXd want = b.ldlt().solve(Eigen::Map<const Eigen::VectorXd>(x.data(), static_cast<Eigen::Index>(n)));
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_NEAR(y[i], want(static_cast<Eigen::Index>(i)), 1e-9 * (1.0 + std::fabs(want(static_cast<Eigen::Index>(i)))))
                    << c.name << " sign " << sign << " at " << i;
        }
}

namespace {

// `clusters` random clusters of 60 vertices (eight neighbours a vertex)
// joined in a ring by edges of weight 1e-4 c: as many eigenvalues within
// ~1e-5 of the bound, about 1e-6 apart, and the rest more than 0.1 above.
CompressedSparseMatrix<double> weakly_joined_clusters(std::size_t clusters) {
    const std::size_t size = 60;
    CooMatrix<double> g;
    g.n = clusters * size;
    auto link = [&](std::size_t i, std::size_t j, double w) {
        g.rows.insert(g.rows.end(), {i, j});
        g.cols.insert(g.cols.end(), {j, i});
        g.values.insert(g.values.end(), {w, w});
    };
    core::Xoshiro256pp rng(11);
    for (std::size_t c = 0; c < clusters; ++c) {
        for (std::size_t i = 0; i < size; ++i)
            for (int e = 0; e < 4; ++e) {
                const std::size_t j = rng.next_u64() % size;
                if (j != i) link(c * size + i, c * size + j, 1.0);
            }
        link(c * size, ((c + 1) % clusters) * size + 1, 1e-4 * static_cast<double>(c + 1));
    }
    return shifted_normalised_laplacian(g);
}

// No factor (fill bound 4) and a budget too small to separate the packed
// group pair by pair.
EigenpairSetup packed_group_setup() {
    EigenpairSetup s = spectral_setup(3);
    s.krylov.krylov_pairs = 3;  // a 42-vector basis
    s.krylov.residual_target = 1e-6;
    s.krylov.max_products = 150;
    s.factor_entries_per_row = 4;
    return s;
}

}  // namespace

TEST(LinalgExtremeEigenpairs, WeaklyJoinedClustersDeliverTheirPackedGroup) {
    // Ten clusters: the delivered vectors must lie in the invariant subspace
    // of the ten smallest eigenvalues of the dense solver.
    const std::size_t n = 600;
    const auto a = weakly_joined_clusters(10);
    Eigen::MatrixXd dense = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p)
            dense(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(a.indices[p])) += a.data[p];
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> exact(dense);
    const auto& lambda = exact.eigenvalues();
    ASSERT_LT(lambda(9) + 1.0, 1e-4);
    ASSERT_GT(lambda(10) + 1.0, 0.1);
    const Eigen::MatrixXd group = exact.eigenvectors().leftCols(10);

    const EigenpairSetup s = packed_group_setup();
    const auto out = extreme_eigenpairs(a, s).value();
    ASSERT_TRUE(out.factor_refused);
    ASSERT_EQ(out.road, EigenRoad::NearLimit);
    ASSERT_TRUE(out.pairs.converged);
    ASSERT_EQ(out.pairs.values.size(), 3u);
    EXPECT_GT(out.pairs.largest_residual, 1e-6);  // not separated pair by pair
    for (std::size_t q = 0; q < 3; ++q) {
        const Eigen::Map<const Eigen::VectorXd> x(out.pairs.vector(q), static_cast<Eigen::Index>(n));
        EXPECT_NEAR(x.norm(), 1.0, 1e-12);
        EXPECT_GE((group.transpose() * x).norm(), 1.0 - 1e-3) << "pair " << q;
        EXPECT_NEAR(out.pairs.values[q], x.dot(dense * x), 1e-12);  // Rayleigh quotients against A
        EXPECT_NEAR(out.pairs.residuals[q], true_residual(a, out.pairs, q), 1e-12);
        for (std::size_t r = 0; r < q; ++r)
            EXPECT_NEAR(x.dot(Eigen::Map<const Eigen::VectorXd>(out.pairs.vector(r), static_cast<Eigen::Index>(n))),
                        0.0, 1e-8);
    }
    // Outside the band the restarts' unconverged pairs are handed back as such.
    EigenpairSetup narrow = s;
    narrow.limit_band = 1e-9;
    const auto refused = extreme_eigenpairs(a, narrow).value();
    EXPECT_EQ(refused.road, EigenRoad::Restarts);
    EXPECT_FALSE(refused.pairs.converged);
}

TEST(LinalgExtremeEigenpairs, PackedGroupSameBitsAtAnyThreadCount) {
    // Eighty clusters (4800 vertices, parallel products): the same bits with
    // 1, 3 and 8 workers.
    const auto a = weakly_joined_clusters(80);
    const EigenpairSetup s = packed_group_setup();
    const auto one = with_threads(1, [&] { return extreme_eigenpairs(a, s).value(); });
    EXPECT_EQ(one.road, EigenRoad::NearLimit);
    for (int threads : {3, 8}) {
        const auto many = with_threads(threads, [&] { return extreme_eigenpairs(a, s).value(); });
        EXPECT_EQ(many.road, one.road);
        EXPECT_EQ(many.pairs.values, one.pairs.values);
        EXPECT_EQ(many.pairs.vectors, one.pairs.vectors);
    }
}
