// Dense products, the sorted eigendecomposition, the least-squares line and
// the sparse column correlations of the statistics core.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "core/dense_matrix.h"
#include "core/fault.h"
#include "core/parallel.h"
#include "stats/matrix_utils.h"
#include "stats/sparse_correlation.h"
#include "stats/statistics_error.h"
#include "stats/vector_helpers.h"

using namespace quorvex;

namespace {

// Draws n standard-normal values from a 64-bit Mersenne Twister seeded with seed, so every test
// input is reproducible and different seeds give different streams.
std::vector<double> normal_values(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> dist;
    std::vector<double> v(n);
    for (double& x : v) x = dist(rng);
    return v;
}

// Runs f at 1 and at 8 threads and returns both results.
template <class F>
auto at_one_and_eight(F&& f) {
    // Both calls run the same closure, so the pair can be compared with exact equality: a kernel
    // passes only if its result is bitwise identical at 1 and 8 threads. The last call passes 0 so
    // the 8-thread setting is not left in force for later tests.
    core::set_num_threads(1);
    auto one = f();
    core::set_num_threads(8);
    auto eight = f();
    core::set_num_threads(0);
    return std::make_pair(one, eight);
}

// Average ranks (1-based) of all values, ties sharing their mean rank.
std::vector<double> average_ranks(const std::vector<double>& v) {
    // Sorts positions by value with a stable sort, then walks runs of equal values; a run at
    // sorted positions p to q-1 holds the 1-based ranks p+1 to q.
    std::vector<std::size_t> o(v.size());
    std::iota(o.begin(), o.end(), std::size_t{0});
    std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<double> r(v.size());
    for (std::size_t p = 0; p < o.size();) {
        std::size_t q = p + 1;
        while (q < o.size() && v[o[q]] == v[o[p]]) ++q;
        // The mean of ranks p+1..q is (p+q+1)/2; for values {5, 2, 5} the order is {1, 0, 2},
        // index 1 gets (0+1+1)/2 = 1 and indices 0 and 2 share (1+3+1)/2 = 2.5.
        for (std::size_t k = p; k < q; ++k) r[o[k]] = (p + q + 1) / 2.0;
        p = q;
    }
    return r;
}

// Two-pass Pearson correlation: the means first, then the centred cross and square sums. The
// length of a is used for both vectors.
double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    const double ma = std::accumulate(a.begin(), a.end(), 0.0) / n, mb = std::accumulate(b.begin(), b.end(), 0.0) / n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    // A constant vector makes saa or sbb zero and the result 0/0, which is why callers never pass
    // the fixture's all-ones or empty column.
    return sab / std::sqrt(saa * sbb);
}

// Dense columns (n rows) with ties, negatives and about 60 % zeros, and
// their CSC form; the last column is empty, the one before it all ones.
struct SparseFixture {
    // dense[j][i] holds column j in double; csc holds the same columns as float, with indptr of
    // cols + 1 offsets.
    std::size_t n, cols;
    std::vector<std::vector<double>> dense;
    stats::SparseCompressedData2<float> csc;
};

// Ordinary columns get 0.5·level, a half step in [-2, 3] and exact in float, with probability 0.4.
// Column cols-2 is all ones and always stored; column cols-1 stays zero and stores nothing.
SparseFixture sparse_fixture(std::size_t n, std::size_t cols, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> level(-4, 6);
    std::uniform_real_distribution<double> u(0, 1);
    SparseFixture f{n, cols, std::vector<std::vector<double>>(cols, std::vector<double>(n, 0.0)), {}};
    f.csc.cs_type = stats::CompressedSparseFormat::CSC;
    f.csc.shape = {n, cols};
    f.csc.indptr.push_back(0);
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            double v = 0.0;
            if (j + 2 == cols) v = 1.0;
            else if (j + 1 < cols && u(rng) < 0.4) v = 0.5 * level(rng);  // may store an explicit zero
            // The 0.02 draw is taken only for a zero in an ordinary column (short-circuit), so
            // besides the zero level it also stores explicit zeros; which draws happen shapes the
            // rest of the stream.
            if (v != 0.0 || (j + 2 != cols && j + 1 < cols && u(rng) < 0.02)) {
                f.csc.indices.push_back(static_cast<std::uint32_t>(i));
                f.csc.data.push_back(static_cast<float>(v));
            }
            f.dense[j][i] = v;
        }
        // Column j's entries lie in indices[indptr[j], indptr[j+1]).
        f.csc.indptr.push_back(static_cast<std::uint32_t>(f.csc.indices.size()));
    }
    return f;
}

}  // namespace

TEST(StatsDenseProducts, MatchNaiveLoopsAtAnyThreadCount) {
    const std::size_t a = 37, b = 23, c = 150;  // three column blocks
    const auto p = normal_values(a * b, 1);
    // M: b x (c + 5), row-major storage (row stride c + 5, column stride 1)
    const auto mstore = normal_values(b * (c + 5), 2);
    // The view has c + 5 columns but only the first c are multiplied, so the five trailing columns
    // test that the product stops at c.
    const auto m = core::DenseMatrix<double>::view(mstore.data(), b, c + 5, c + 5, 1);
    const auto [one, eight] = at_one_and_eight([&] {
        // The 99.0 fill makes any element that is left unwritten, or added to instead of
        // overwritten, fail the naive comparison.
        std::vector<double> out(a * c, 99.0);
        stats::dense_matmul_prefix_cols(p, a, b, m, c, out);
        return out;
    });
    EXPECT_EQ(one, eight);
    double worst = 0.0;
    for (std::size_t i = 0; i < a; ++i)
        for (std::size_t j = 0; j < c; ++j) {
            double s = 0.0;
            // Reference layout: p is a×b column-major (p[i + k·a]), out is a×c column-major (out[i
            // + j·a]).
            for (std::size_t k = 0; k < b; ++k) s += p[i + k * a] * m(k, j);
            worst = std::max(worst, std::fabs(one[i + j * a] - s));
        }
    EXPECT_LT(worst, 1e-12);

    // matrix-vector forms over several blocks of rows and columns
    const std::size_t r = 1100, q = 1300;
    const auto big = normal_values(r * q, 3);
    const auto x = normal_values(r, 4), z = normal_values(q, 5);
    const auto [t1, t8] = at_one_and_eight([&] {
        // The 7.0 fill checks that dense_t_matvec overwrites y: the reference below, y[j] = Σ
        // big[i + j·r]·x[i], has no term for it.
        std::vector<double> y(q, 7.0);
        stats::dense_t_matvec(big, r, q, x, y);
        return y;
    });
    EXPECT_EQ(t1, t8);
    worst = 0.0;
    // Checks every 97th column, 14 of the 1300 (0, 97, …, 1261).
    for (std::size_t j = 0; j < q; j += 97) {
        double s = 0.0;
        for (std::size_t i = 0; i < r; ++i) s += big[i + j * r] * x[i];
        worst = std::max(worst, std::fabs(t1[j] - s));
    }
    EXPECT_LT(worst, 1e-10);
    // The round trip relies on dense_sub_matvec subtracting from y's current contents, so both
    // thread counts must end at rounding-level values.
    const auto [s1, s8] = at_one_and_eight([&] {
        std::vector<double> y(r, 0.0);
        stats::dense_sub_matvec(big, r, q, z, y);  // y = -P z
        for (double& v : y) v = -v;                // y = P z
        stats::dense_sub_matvec(big, r, q, z, y);  // subtracts back to zero
        return y;
    });
    EXPECT_EQ(s1, s8);
    EXPECT_LT(*std::max_element(s1.begin(), s1.end(), [](double u, double v) { return std::fabs(u) < std::fabs(v); }),
              1e-9);
    std::vector<double> bad(a * c - 1);
    // An output one element short of a·c must raise core::Fault.
    EXPECT_THROW(stats::dense_matmul_prefix_cols(p, a, b, m, c, bad), core::Fault);
}

TEST(StatsDenseProducts, SortedSymmetricEigen) {
    auto d = core::DenseMatrix<double>(3, 3, 0.0);
    // A diagonal 1, 3, 2 has eigenvalues 3, 2, 1 with unit eigenvectors at positions 1, 2 and 0,
    // which unit_of lists per result column; fabs allows either sign.
    d.at(0, 0) = 1;
    d.at(1, 1) = 3;
    d.at(2, 2) = 2;
    auto e = stats::sorted_symmetric_eigen(d, 3).value();
    EXPECT_EQ(e.values, (std::vector<double>{3, 2, 1}));
    const std::size_t unit_of[3] = {1, 2, 0};
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(std::fabs(e.vectors(i, j)), i == unit_of[j] ? 1.0 : 0.0);
    // equal eigenvalues keep the order in which the decomposition gives them
    // (it lists 1, 2, 2)
    d.at(0, 0) = 2;
    d.at(1, 1) = 2;
    d.at(2, 2) = 1;
    e = stats::sorted_symmetric_eigen(d, 3).value();
    EXPECT_EQ(e.values, (std::vector<double>{2, 2, 1}));
    // Eigen's solver lists 1, 2, 2; descending order with ties kept in their given order puts its
    // columns 1, 2, 0 into result columns 0, 1, 2, and the exact, signed comparison requires the
    // vectors to be copied unchanged.
    Eigen::Matrix3d dm;
    dm << 2, 0, 0, 0, 2, 0, 0, 0, 1;
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> plain(dm);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e.vectors(i, 0), plain.eigenvectors()(static_cast<Eigen::Index>(i), 1));
        EXPECT_EQ(e.vectors(i, 1), plain.eigenvectors()(static_cast<Eigen::Index>(i), 2));
        EXPECT_EQ(e.vectors(i, 2), plain.eigenvectors()(static_cast<Eigen::Index>(i), 0));
    }
    // a random symmetric matrix stored row-major: A v = lambda v, descending,
    // orthonormal
    const std::size_t n = 40;
    const auto g = normal_values(n * n, 9);
    std::vector<double> sym(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) sym[i * n + j] = g[i * n + j] + g[j * n + i];
    const auto view = core::DenseMatrix<double>::view(sym.data(), n, n, n, 1);
    e = stats::sorted_symmetric_eigen(view, n).value();
    double residual = 0.0, ortho = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if (j > 0) EXPECT_GE(e.values[j - 1], e.values[j]);
        for (std::size_t i = 0; i < n; ++i) {
            double av = 0.0;
            // residual is the largest entry of |A v − λ v| and ortho the largest entry of |VᵀV −
            // I|.
            for (std::size_t k = 0; k < n; ++k) av += view(i, k) * e.vectors(k, j);
            residual = std::max(residual, std::fabs(av - e.values[j] * e.vectors(i, j)));
        }
        for (std::size_t l = 0; l < n; ++l) {
            double dot = 0.0;
            for (std::size_t k = 0; k < n; ++k) dot += e.vectors(k, j) * e.vectors(k, l);
            ortho = std::max(ortho, std::fabs(dot - (j == l ? 1.0 : 0.0)));
        }
    }
    EXPECT_LT(residual, 1e-10);
    EXPECT_LT(ortho, 1e-12);
    // Pins the display text of eigen_failed verbatim.
    EXPECT_EQ(stats::statistics_error_display(stats::StatisticsError::eigen_failed()),
              "The Eigen Eigen decomposition failed - please verify the data");
}

TEST(StatsVectorHelpers, LeastSquaresLineUsesThePairsItSums) {
    // The pair is (intercept, slope): y = 1 + 2x.
    auto r = stats::least_squares_line({0, 1, 2, 3}, {1, 3, 5, 7});
    EXPECT_FLOAT_EQ(r.first, 1.0f);
    EXPECT_FLOAT_EQ(r.second, 2.0f);
    // a longer x: only the four pairs count, in the sums and in n
    r = stats::least_squares_line({0, 1, 2, 3, 100, 200}, {1, 3, 5, 7});
    EXPECT_FLOAT_EQ(r.first, 1.0f);
    EXPECT_FLOAT_EQ(r.second, 2.0f);
    // Three pairs (2,1), (4,2), (6,3): means 4 and 2, slope (2+0+2)/8 = 0.5, intercept 2 − 0.5·4 =
    // 0.
    r = stats::least_squares_line({2, 4, 6}, {1, 2, 3, 4, 5});
    EXPECT_NEAR(r.first, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(r.second, 0.5f);
    // no slope: constant x, one pair, none
    for (const auto& [x, y] : std::vector<std::pair<std::vector<float>, std::vector<float>>>{
             {{0.1f, 0.1f, 0.1f}, {1, 2, 3}}, {{5}, {1}}, {{}, {}}, {{1, 2}, {}}}) {
        // Constant x gives a zero x variance; {1, 2} with an empty y gives zero pairs, as the
        // shorter length decides.
        const auto c = stats::least_squares_line(x, y);
        EXPECT_TRUE(std::isnan(c.first) && std::isnan(c.second));
    }
}

TEST(StatsSparseCorrelation, SummariesAndEdgeCases) {
    // n = 5, stored -2 and 3, three implicit zeros: ranks 1 and 5, zeros 3
    auto s = stats::sparse_column_summary({0, 3}, {-2.0f, 3.0f}, 5, true);
    // In this case and the next, the zeros' mean rank equals (n+1)/2, and the expected stored
    // values are their ranks minus (n+1)/2: here 1 − 3 and 5 − 3.
    EXPECT_EQ(s.values, (std::vector<float>{-2.0f, 2.0f}));
    EXPECT_EQ(s.indices, (std::vector<std::uint32_t>{0, 3}));
    // stored ties and a stored (negative) zero share ranks with the implicit
    // zeros: values -1, -1, -0, 2, 2 and two implicit zeros over n = 7
    s = stats::sparse_column_summary({0, 1, 2, 3, 4}, {2.0f, -1.0f, -0.0f, -1.0f, 2.0f}, 7, true);
    // ranks: -1 -> 1.5, zeros (3 of them) -> 4, 2 -> 6.5
    EXPECT_EQ(s.values, (std::vector<float>{2.5f, -2.5f, 0.0f, -2.5f, 2.5f}));
    // Plain summary, n = 4: mean (4 − 2)/4 = 0.5, and the sd uses n − 1 over deviations 3.5, −2.5
    // and two implicit −0.5.
    s = stats::sparse_column_summary({1, 2}, {4.0f, -2.0f}, 4, false);
    EXPECT_DOUBLE_EQ(s.mean, 0.5);
    EXPECT_DOUBLE_EQ(s.sd, std::sqrt((0.25 + 0.25 + 12.25 + 6.25) / 3.0));
    // With one row the n − 1 denominator would be zero; the sd is 0 instead.
    EXPECT_EQ(stats::sparse_column_summary({0}, {3.0f}, 1, false).sd, 0.0);  // n = 1
    const auto empty = stats::sparse_column_summary({}, {}, 6, false);
    EXPECT_EQ(empty.mean, 0.0);
    EXPECT_EQ(empty.sd, 0.0);

    auto f = sparse_fixture(60, 8, 3);
    auto wrong = f.csc;
    wrong.cs_type = stats::CompressedSparseFormat::CSR;
    // A CSR-tagged copy comes back as a RequiresCsc error value, not a thrown fault.
    EXPECT_EQ(stats::sparse_column_summaries(wrong, false).error().kind, stats::StatisticsError::Kind::RequiresCsc);
    const auto sums = stats::sparse_column_summaries(f.csc, false).value();
    // identical columns correlate at 1 (clamped), the constant and the empty
    // column at 0 with anything
    const std::vector<std::pair<std::size_t, std::size_t>> pairs = {{0, 0}, {6, 1}, {7, 2}, {1, 7}, {3, 3}};
    const auto r = stats::pairwise_sparse_correlations(sums, pairs, f.n);
    EXPECT_EQ(r, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 1.0f}));
    std::vector<float> scratch(f.n, 0.0f);
    // Each pair's second entry names a column and its first is carried through as a label: (9, 2)
    // correlates column 2 with itself, giving 1.
    const auto w = stats::correlate_with_column(sums, 2, {{5, 4}, {9, 2}}, scratch);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].first, 5u);
    EXPECT_EQ(w[1].first, 9u);
    EXPECT_EQ(w[1].second, 1.0f);
    // scratch must be all zeros again afterwards, so the same buffer can serve the next call.
    EXPECT_EQ(scratch, std::vector<float>(f.n, 0.0f));
}

TEST(StatsSparseCorrelation, AgreesWithDenseCorrelationAtAnyThreadCount) {
    const auto f = sparse_fixture(300, 24, 11);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // Only the first cols − 2 columns are paired, since the constant and empty ones make the dense
    // reference 0/0. (i·7 + j) % 3 keeps 322 of the 484 ordered pairs, including i == j and both
    // orders.
    for (std::size_t i = 0; i + 2 < f.cols; ++i)
        for (std::size_t j = 0; j + 2 < f.cols; ++j)
            if ((i * 7 + j) % 3 != 0) pairs.emplace_back(i, j);
    for (bool rank : {false, true}) {
        const auto sums = stats::sparse_column_summaries(f.csc, rank).value();
        const auto [one, eight] = at_one_and_eight([&] { return stats::pairwise_sparse_correlations(sums, pairs, f.n); });
        EXPECT_EQ(one, eight);
        double worst = 0.0;
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            const auto& a = f.dense[pairs[k].first];
            const auto& b = f.dense[pairs[k].second];
            // The rank reference is Pearson over average ranks, so the fixture's ties and many
            // zeros must be ranked the same way by the sparse path; the 1e-6 tolerance covers
            // float results.
            const double want = rank ? pearson(average_ranks(a), average_ranks(b)) : pearson(a, b);
            worst = std::max(worst, std::fabs(one[k] - want));
        }
        EXPECT_LT(worst, 1e-6) << (rank ? "spearman" : "pearson");
    }
}
