// Sparse column correlations against R's cor() on the densified columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "r_session.h"
#include "stats/sparse_correlation.h"

using namespace quorvex;

TEST(StatsSparseOracle, PearsonAndSpearmanMatchCor) {
    // 400 x 12, about 65 % zeros; stored values are halves in [-3, 4] (ties
    // and negatives), a few stored zeros; one column without zeros
    const std::size_t n = 400, cols = 12;
    std::mt19937_64 rng(2024);
    std::uniform_int_distribution<int> level(-6, 8);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> dense(n * cols, 0.0);  // column-major, as R reads it
    // indptr starts at 0 and, after each column, gains the running count of stored entries. Column
    // j therefore occupies indices and data from indptr[j] up to indptr[j + 1], with rows
    // ascending. Halves and quarters are exact in float, so dense and csc hold equal values.
    stats::SparseCompressedData2<float> csc;
    csc.cs_type = stats::CompressedSparseFormat::CSC;
    csc.shape = {n, cols};
    csc.indptr.push_back(0);
    for (std::size_t j = 0; j < cols; ++j) {
        // Column 0 stores every row. Column j >= 1 stores a fraction 0.15 + 0.05 j of rows, from
        // 0.2 at j = 1 to 0.7 at j = 11.
        const double density = j == 0 ? 1.0 : 0.15 + 0.05 * static_cast<double>(j);
        for (std::size_t i = 0; i < n; ++i) {
            if (u(rng) >= density) continue;
            // Column 0 values lie in [8.5, 12], so it has no zeros. Elsewhere, level 0 produces an
            // explicitly stored zero.
            const double v = j == 0 ? 0.25 * level(rng) + 10.0 : 0.5 * level(rng);
            csc.indices.push_back(static_cast<std::uint32_t>(i));
            csc.data.push_back(static_cast<float>(v));
            dense[i + j * n] = v;
        }
        csc.indptr.push_back(static_cast<std::uint32_t>(csc.indices.size()));
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // All 144 ordered pairs are listed, including the diagonal, in row-major order. This matches
    // as.vector of the transposed cor matrix.
    for (std::size_t i = 0; i < cols; ++i)
        for (std::size_t j = 0; j < cols; ++j) pairs.emplace_back(i, j);
    rtest::set_doubles("x", dense);
    for (bool rank : {false, true}) {
        const auto sums = stats::sparse_column_summaries(csc, rank).value();
        const auto got = stats::pairwise_sparse_correlations(sums, pairs, n);
        const auto want = rtest::eval_doubles(std::string("as.vector(t(cor(matrix(x, nrow = ") + std::to_string(n) +
                                              "), method = '" + (rank ? "spearman" : "pearson") + "')))");
        ASSERT_EQ(want.size(), got.size());
        double worst = 0.0;
        for (std::size_t k = 0; k < got.size(); ++k) worst = std::max(worst, std::fabs(got[k] - want[k]));
        // An absolute tolerance of 1e-6 covers both Pearson and Spearman, with rank = true
        // requesting rank-based summaries.
        EXPECT_LT(worst, 1e-6) << (rank ? "spearman" : "pearson");
    }
}
