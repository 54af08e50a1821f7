/*
 * Tests the sparse linear algebra routines: COO-to-CSR conversion, CSR/CSC conversions, the sparse
 * product and matrix power, row normalisation, selected-row sums and the dense tiled product. Most
 * tests compare results with dense Eigen products or with a reference power built only from the
 * sparse kernel. They also rerun each routine under several thread counts through with_threads and
 * require identical output. Errors are checked in two ways: user-facing EmbeddingError results,
 * with their exact display text, and core::Fault throws for corrupted stored indices.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/embedding_error.h"
#include "core/fault.h"
#include "linalg/dense_product.h"
#include "linalg/row_ops.h"
#include "linalg/sparse_matrix.h"
#include "linalg/sparse_product.h"
#include "linalg_test_util.h"

using namespace quorvex;
using namespace quorvex::linalg;
using namespace quorvex::linalg::testing;

namespace {

// Builds a COO matrix whose i-th triplet is triplet order[i] of c, keeping n, so a repeated or
// missing index in order is copied as given.
CooMatrix<double> permuted(const CooMatrix<double>& c, const std::vector<std::size_t>& order) {
    CooMatrix<double> out;
    out.n = c.n;
    for (std::size_t i : order) {
        out.rows.push_back(c.rows[i]);
        out.cols.push_back(c.cols[i]);
        out.values.push_back(c.values[i]);
    }
    return out;
}

std::string display(const core::EmbeddingError& e) { return core::embedding_error_display(e); }

}  // namespace

TEST(LinalgSparse, CooToCsrSortsShuffledTripletsLikeSortedOnesForAnyThreadCount) {
    const CooMatrix<double> coo = random_triplets(600, 0.02, 7, true);
    std::vector<std::size_t> order(coo.values.size());
    std::iota(order.begin(), order.end(), 0);
    core::Xoshiro256pp rng(3);
    // Fisher-Yates shuffle: each position i-1, from the end, swaps with a random index below i,
    // and the fixed seed 3 keeps the order reproducible.
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.next_u64() % i]);
    const CooMatrix<double> shuffled = permuted(coo, order);
    // The same triplets sorted by (row, column), repeated cells in the shuffled order.
    std::vector<std::size_t> by_cell(order.size());
    std::iota(by_cell.begin(), by_cell.end(), 0);
    // A stable sort keeps repeated cells in shuffled order, so from_sorted matches one only if
    // coo_to_csr keeps repeats in input order.
    std::stable_sort(by_cell.begin(), by_cell.end(), [&](std::size_t a, std::size_t b) {
        return std::make_pair(shuffled.rows[a], shuffled.cols[a]) < std::make_pair(shuffled.rows[b], shuffled.cols[b]);
    });
    const CooMatrix<double> sorted = permuted(shuffled, by_cell);

    // one and many must be equal, so the conversion may not depend on how its work is split
    // between threads.
    const auto one = with_threads(1, [&] { return coo_to_csr(shuffled); });
    const auto many = with_threads(4, [&] { return coo_to_csr(shuffled); });
    const auto from_sorted = coo_to_csr(sorted);
    EXPECT_TRUE(same_matrix(one, many));
    EXPECT_TRUE(same_matrix(one, from_sorted));
    EXPECT_EQ(one.nnz(), coo.values.size());  // repeats are kept, not merged

    // Row sums of the CSR equal the row sums of the triplets.
    std::vector<double> row_sum(coo.n, 0.0);
    // Sums come from the unshuffled triplets, so the order of additions differs and a small
    // tolerance is allowed.
    for (std::size_t i = 0; i < coo.values.size(); ++i) row_sum[coo.rows[i]] += coo.values[i];
    for (std::size_t r = 0; r < coo.n; ++r) {
        double s = 0.0;
        for (std::size_t p = one.indptr[r]; p < one.indptr[r + 1]; ++p) s += one.data[p];
        EXPECT_NEAR(s, row_sum[r], 1e-12);
    }
}

TEST(LinalgSparse, CooToCsrEdgeCasesAndBadIndices) {
    CooMatrix<double> empty;
    empty.n = 3;
    const auto e = coo_to_csr(empty);
    // With n = 3 and no triplets, the offsets are n + 1 zeros.
    EXPECT_EQ(e.indptr, (std::vector<std::size_t>{0, 0, 0, 0}));
    EXPECT_TRUE(e.data.empty() && e.indices.empty());
    empty.n = 0;
    EXPECT_EQ(coo_to_csr(empty).indptr, (std::vector<std::size_t>{0}));

    // Fields are rows, cols, values, n. Row 0 gets (0, 0) = 1, and row 1 gets (1, 2) twice, so
    // indptr is {0, 1, 3, 3} and data keeps 5 before 6.
    CooMatrix<double> dup{{1, 1, 0}, {2, 2, 0}, {5.0, 6.0, 1.0}, 3};  // unsorted, (1, 2) twice
    const auto d = coo_to_csr(dup);
    EXPECT_EQ(d.indptr, (std::vector<std::size_t>{0, 1, 3, 3}));
    EXPECT_EQ(d.data, (std::vector<double>{1.0, 5.0, 6.0}));

    // Row 3 equals n and is out of range, as is column 7 on the next line.
    CooMatrix<double> bad_row{{0, 3}, {0, 0}, {1.0, 1.0}, 3};
    CooMatrix<double> bad_col{{0, 1}, {0, 7}, {1.0, 1.0}, 3};
    EXPECT_THROW(coo_to_csr(bad_row), core::Fault);
    EXPECT_THROW(coo_to_csr(bad_col), core::Fault);
}

TEST(LinalgSparse, FormatConversionsRoundTripAndSortLines) {
    const auto a = random_csr(40, 25, 0.2, 11);
    const auto csc = to_csc(a);
    EXPECT_EQ(csc.format, SparseFormat::CSC);
    EXPECT_TRUE(same_matrix(to_csr(csc), a));
    EXPECT_TRUE(same_matrix(to_csr(a), a));
    EXPECT_TRUE(same_matrix(switch_format(csc), a));
    EXPECT_EQ((to_eigen(a) - to_eigen(csc)).norm(), 0.0);

    // Unsorted lines come out sorted; a repeated cell keeps its last value densely.
    auto u = csr_from_parts<double>({1.0, 2.0, 3.0, 4.0}, {2, 0, 2, 1}, {0, 3, 4}, 2, 3);
    // Going through CSC orders each row by column, and within column 2 the 1 stays before the 3,
    // giving data 2, 1, 3, 4.
    const auto t = to_csr(to_csc(u));
    EXPECT_EQ(t.indices, (std::vector<std::size_t>{0, 2, 2, 1}));
    EXPECT_EQ(t.data, (std::vector<double>{2.0, 1.0, 3.0, 4.0}));
    // The dense result holds 3 at (0, 2), the later of the two stored values, not their sum.
    EXPECT_EQ(sparse_to_dense(u)(0, 2), 3.0);
    EXPECT_EQ(sparse_to_dense(u)(1, 1), 4.0);

    // Column 9 is past ncol 3, so both conversions must throw rather than write out of range.
    u.indices[3] = 9;
    EXPECT_THROW(to_csc(u), core::Fault);
    EXPECT_THROW(sparse_to_dense(u), core::Fault);

    const auto rows = coordinate_rows<double>({{1, 2, 3}, {4, 5, 6}}, 1, 3);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], 3.0);
    EXPECT_EQ(rows[1][1], 6.0);
}

TEST(LinalgSparse, MatmulEqualsDenseProductForAnyThreadCount) {
    const auto a = random_csr(300, 200, 0.03, 21);
    const auto b = random_csr(200, 250, 0.03, 22);
    // value() unwraps the successful result of the product.
    const auto one = with_threads(1, [&] { return sparse_matmul(a, b).value(); });
    const auto many = with_threads(4, [&] { return sparse_matmul(a, b).value(); });
    EXPECT_TRUE(same_matrix(one, many));
    EXPECT_EQ(one.nrow, 300u);
    EXPECT_EQ(one.ncol, 250u);
    // Compares the largest absolute entry difference with the dense Eigen product.
    EXPECT_LT((to_eigen(one) - to_eigen(a) * to_eigen(b)).cwiseAbs().maxCoeff(), 1e-12);
    for (std::size_t r = 0; r < one.nrow; ++r)
        EXPECT_TRUE(std::is_sorted(one.indices.begin() + one.indptr[r], one.indices.begin() + one.indptr[r + 1]));

    // f32 agrees with f64 to single precision.
    const auto af = csr_from_parts(std::vector<float>(a.data.begin(), a.data.end()), a.indices, a.indptr, a.nrow, a.ncol);
    const auto bf = csr_from_parts(std::vector<float>(b.data.begin(), b.data.end()), b.indices, b.indptr, b.nrow, b.ncol);
    const auto pf = sparse_matmul(af, bf).value();
    ASSERT_EQ(pf.indices, one.indices);
    for (std::size_t i = 0; i < pf.data.size(); ++i) EXPECT_NEAR(pf.data[i], one.data[i], 1e-5);
}

TEST(LinalgSparse, MatmulKeepsCancelledEntriesAndEmptyRows) {
    // Row 0 of a: 1 * (row 0 of b) - 1 * (row 1 of b) with equal rows -> stored zero.
    const auto a = csr_from_parts<double>({1.0, -1.0}, {0, 1}, {0, 2, 2}, 2, 2);
    // b has 3 at (0, 1) and (1, 1). Row 0 of the product is 1 * 3 + (-1) * 3 = 0 in column 1,
    // stored rather than dropped, and row 1 stays empty.
    const auto b = csr_from_parts<double>({3.0, 3.0}, {1, 1}, {0, 1, 2}, 2, 2);
    const auto p = sparse_matmul(a, b).value();
    EXPECT_EQ(p.indptr, (std::vector<std::size_t>{0, 1, 1}));
    EXPECT_EQ(p.indices, (std::vector<std::size_t>{1}));
    EXPECT_EQ(p.data, (std::vector<double>{0.0}));

    // A 0 by 2 matrix needs only the single offset 0.
    CompressedSparseMatrix<double> none = csr_from_parts<double>({}, {}, {0}, 0, 2);
    const auto z = sparse_matmul(none, b).value();
    EXPECT_EQ(z.nrow, 0u);
    EXPECT_EQ(z.ncol, 2u);
    EXPECT_EQ(z.indptr, (std::vector<std::size_t>{0}));
}

TEST(LinalgSparse, ProductAndPowerErrorsInOrder) {
    const auto sq = random_csr(5, 5, 0.5, 1);
    const auto rect = random_csr(2, 3, 0.8, 2);
    const auto csc = to_csc(sq);
    using K = core::EmbeddingError::Kind;

    EXPECT_EQ(display(sparse_matmul(csc, sq).error()), "The matrix is not of CSR type. Please double check the inputs");
    // Only the shared prefix is checked for a CSC second operand.
    EXPECT_EQ(display(sparse_matmul(sq, csc).error()).substr(0, 14), "The matrix is ");
    // rect is 2 by 3, so a has 3 columns against b's 2 rows.
    EXPECT_EQ(display(sparse_matmul(rect, rect).error()),
              "The dimensions of the matrix do not support sparse multiplication (matrix a n_col: 3; matrix b n_row: 2)");
    // t = 0 on a CSC input reports NotCsr, so the format check comes before the power check.
    EXPECT_EQ(sparse_matrix_power(csc, 0).error().kind, K::NotCsr);  // format is checked before t
    EXPECT_EQ(display(sparse_matrix_power(sq, 0).error()), "The chosen power must be positive, but is 0.");
    // t = 1 returns a non-square input unchanged, and squareness is only rejected from t = 2 on,
    // as the next line shows.
    EXPECT_TRUE(same_matrix(sparse_matrix_power(rect, 1).value(), rect));
    EXPECT_EQ(display(sparse_matrix_power(rect, 2).error()), "The sparse matrix must be square");

    // A bad stored index is an internal fault, not an out-of-range access.
    auto bad = sq;
    // Column 99 lies outside the 5 columns, whichever operand holds it.
    bad.indices.back() = 99;
    EXPECT_THROW(sparse_matmul(bad, sq), core::Fault);
    EXPECT_THROW(sparse_matmul(sq, bad), core::Fault);
    bad = sq;
    // A shortened indptr no longer covers every row of the second operand.
    bad.indptr.pop_back();
    EXPECT_THROW(sparse_matmul(sq, bad), core::Fault);
}

TEST(LinalgSparse, MatrixPowerEqualsRepeatedDenseProduct) {
    auto m = random_csr(60, 60, 0.06, 5);
    for (auto& v : m.data) v *= 0.6;
    const Eigen::MatrixXd d = to_eigen(m);
    Eigen::MatrixXd expect = d;
    // At step t, expect holds d to the power t, and it is multiplied once more after each check.
    for (std::size_t t = 1; t <= 7; ++t) {
        const auto p = sparse_matrix_power(m, t).value();
        EXPECT_LT((to_eigen(p) - expect).cwiseAbs().maxCoeff(), 1e-12) << "t = " << t;
        expect = expect * d;
    }
}

TEST(LinalgSparse, NormaliseRowsTable) {
    // rows: (1, 1, 2) -> quarters; (1, -1) sum 0; (-1, -2) negative; empty; (NaN, 1)
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows are (1, 1, 2) with sum 4 giving quarters; (1, -1) with sum 0, (-1, -2) with a negative
    // sum and (NaN, 1) are expected to stay as stored, and row 3 is empty.
    auto m = csr_from_parts<double>({1, 1, 2, 1, -1, -1, -2, nan, 1}, {0, 1, 2, 0, 1, 0, 2, 0, 1},
                                    {0, 3, 5, 7, 7, 9}, 5, 3);
    ASSERT_TRUE(normalise_rows(m).ok());
    EXPECT_EQ(std::vector<double>(m.data.begin(), m.data.begin() + 7), (std::vector<double>{0.25, 0.25, 0.5, 1, -1, -1, -2}));
    EXPECT_TRUE(std::isnan(m.data[7]));
    EXPECT_EQ(m.data[8], 1.0);

    auto csc = to_csc(random_csr(4, 4, 0.6, 3));
    const auto before = csc;
    // A failed call must leave the CSC input exactly as it was.
    EXPECT_EQ(normalise_rows(csc).error().kind, core::EmbeddingError::Kind::NotCsr);
    EXPECT_TRUE(same_matrix(csc, before));
    auto none = csr_from_parts<double>({}, {}, {0}, 0, 0);
    // A 0 by 0 matrix normalises without error.
    EXPECT_TRUE(normalise_rows(none).ok());
}

TEST(LinalgSparse, SumSelectedRowsMatchesDenseSums) {
    const auto m = random_csr(50, 40, 0.1, 8);
    // Row 3 appears twice and must be counted twice in the sums.
    const std::vector<std::size_t> rows{3, 17, 3, 42, 0, 49};
    const auto res = sum_selected_rows(m, rows);
    const Eigen::MatrixXd d = to_eigen(m);
    Eigen::VectorXd expect = Eigen::VectorXd::Zero(40);
    for (std::size_t r : rows) expect += d.row(static_cast<Eigen::Index>(r)).transpose();
    EXPECT_TRUE(std::is_sorted(res.columns.begin(), res.columns.end()));
    // The output must hold each column stored in any selected row exactly once, even one whose
    // sums could cancel to zero.
    std::vector<bool> present(40, false);
    for (std::size_t r : rows)
        for (std::size_t p = m.indptr[r]; p < m.indptr[r + 1]; ++p) present[m.indices[p]] = true;
    EXPECT_EQ(res.columns.size(), static_cast<std::size_t>(std::count(present.begin(), present.end(), true)));
    for (std::size_t i = 0; i < res.columns.size(); ++i)
        EXPECT_NEAR(res.sums[i], expect(static_cast<Eigen::Index>(res.columns[i])), 1e-14);

    const auto one = csr_from_parts<double>({1.5}, {3}, {0, 1}, 1, 4);
    // Row 0 taken twice gives 2 * 1.5 = 3 in column 3.
    const auto twice = sum_selected_rows(one, {0, 0});
    EXPECT_EQ(twice.columns, (std::vector<std::size_t>{3}));
    EXPECT_EQ(twice.sums, (std::vector<double>{3.0}));
    EXPECT_TRUE(sum_selected_rows(one, {}).columns.empty());
    // Row 1 does not exist in a one-row matrix.
    EXPECT_THROW(sum_selected_rows(one, {1}), core::Fault);
}

namespace {

// m^t by the sparse kernel alone: binary exponentiation with the running
// result on the left.
CompressedSparseMatrix<double> sparse_road_power(const CompressedSparseMatrix<double>& m, std::size_t t) {
    // Expects t of at least 1. For t = 5 (binary 101): result = m, base becomes m^2 and then m^4,
    // and result becomes m * m^4.
    CompressedSparseMatrix<double> base = m, result;
    bool have = false;
    for (std::size_t p = t;; p /= 2) {
        if (p & 1) {
            // The first set bit copies base, and later ones multiply it onto the right of the
            // running result.
            result = have ? sparse_matmul(result, base).value() : base;
            have = true;
        }
        if (p == 1) return result;
        base = sparse_matmul(base, base).value();
    }
}

// Row-stochastic operator of `blocks` disconnected rings of `size` points,
// each point joined to its `reach` neighbours on either side, with a few
// repeated entries. Its powers fill each block and never join two blocks.
CompressedSparseMatrix<double> ring_operator(std::size_t blocks, std::size_t size, std::size_t reach) {
    CooMatrix<double> coo;
    coo.n = blocks * size;
    core::Xoshiro256pp rng(7);
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t i = 0; i < size; ++i)
            for (std::size_t d = 0; d <= 2 * reach; ++d) {
                // Adding size before subtracting reach keeps the unsigned value from wrapping. For
                // example, size 100, reach 10, i = 0, d = 0 gives (0 + 100 - 10) % 100 = 90, and d
                // spans 2 * reach + 1 columns, including i itself.
                const std::size_t j = (i + size + d - reach) % size;
                // Pairs with i + d divisible by 17 push the cell twice, giving repeated triplets
                // that coo_to_csr keeps.
                const int copies = (i + d) % 17 == 0 ? 2 : 1;
                for (int c = 0; c < copies; ++c) {
                    coo.rows.push_back(b * size + i);
                    coo.cols.push_back(b * size + j);
                    coo.values.push_back(0.1 + core::u53(rng.next_u64()));
                }
            }
    auto k = coo_to_csr(coo);
    // value() unwraps the result, so a failed normalisation would not pass unnoticed.
    normalise_rows(k).value();
    return k;
}

}  // namespace

TEST(LinalgSparse, PowerSwitchesToDenseProductsWithTheSparseRoadsEntries) {
    // 3 blocks of 100 with bands of 21: the first squarings (and t = 5)
    // stay sparse, from the eighth power on the products run dense (t = 12
    // also multiplies a sparse running result by a dense base); entries
    // between blocks must stay absent.
    const auto m = ring_operator(3, 100, 10);
    for (std::size_t t : {2u, 5u, 12u, 23u}) {
        const auto expect = sparse_road_power(m, t);
        const auto one = with_threads(1, [&] { return sparse_matrix_power(m, t).value(); });
        // Results under 3 and 8 threads must match the single-thread result exactly.
        for (std::size_t threads : {3u, 8u}) {
            const auto many = with_threads(threads, [&] { return sparse_matrix_power(m, t).value(); });
            EXPECT_TRUE(same_matrix(one, many)) << "t = " << t << ", threads = " << threads;
        }
        // The pattern must match the reference exactly, and values within a relative 1e-10.
        ASSERT_EQ(one.indptr, expect.indptr) << "t = " << t;
        ASSERT_EQ(one.indices, expect.indices) << "t = " << t;
        for (std::size_t e = 0; e < one.data.size(); ++e)
            ASSERT_LE(std::abs(one.data[e] - expect.data[e]), 1e-10 * std::abs(expect.data[e])) << "t = " << t;
    }
    // f32 follows the same road to single precision.
    const auto mf = csr_from_parts(std::vector<float>(m.data.begin(), m.data.end()), m.indices, m.indptr, m.nrow,
                                   m.ncol);
    const auto pf = sparse_matrix_power(mf, 23).value();
    const auto pd = sparse_road_power(m, 23);
    ASSERT_EQ(pf.indices, pd.indices);
    // The tolerance is relative, plus 1e-9 for the smallest entries.
    for (std::size_t e = 0; e < pf.data.size(); ++e) EXPECT_NEAR(pf.data[e], pd.data[e], 1e-5 * pd.data[e] + 1e-9);

    // An infinite value keeps the sparse kernel (a dense product would turn
    // the absent entries of its column into NaN): the same bits as the
    // sparse road.
    auto inf = m;
    // Places one infinity in the first row's stored values.
    inf.data[5] = std::numeric_limits<double>::infinity();
    const auto pinf = sparse_matrix_power(inf, 6).value();
    const auto einf = sparse_road_power(inf, 6);
    ASSERT_EQ(pinf.indices, einf.indices);
    for (std::size_t e = 0; e < pinf.data.size(); ++e)
        EXPECT_TRUE(pinf.data[e] == einf.data[e] || (std::isnan(pinf.data[e]) && std::isnan(einf.data[e])));
}

TEST(LinalgSparse, DenseTiledProductEqualsEigenForAnyThreadCount) {
    // Shapes that cut the tiles unevenly, and an empty inner dimension.
    for (auto [rows, inner, cols] : {std::array<std::size_t, 3>{300, 517, 290}, {1, 3, 700}, {257, 0, 5}}) {
        const Eigen::MatrixXd a = Eigen::MatrixXd::Random(static_cast<Eigen::Index>(rows),
                                                          static_cast<Eigen::Index>(inner));
        const Eigen::MatrixXd b = Eigen::MatrixXd::Random(static_cast<Eigen::Index>(inner),
                                                          static_cast<Eigen::Index>(cols));
        using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        // Row-major copies give the raw layout that dense_tiled_product reads through plain
        // pointers.
        const RowMajor ar = a, br = b;
        auto run = [&](std::size_t threads) {
            // Prefilling with 42 checks that every output cell is written, including with an empty
            // inner dimension.
            std::vector<double> c(rows * cols, 42.0);
            with_threads(threads, [&] {
                dense_tiled_product(ar.data(), br.data(), c.data(), rows, inner, cols);
                return 0;
            });
            return c;
        };
        const auto one = run(1);
        EXPECT_EQ(run(3), one);
        EXPECT_EQ(run(8), one);
        const RowMajor expect = a * b;
        // Compares element by element in row-major order with Eigen's product.
        for (std::size_t e = 0; e < one.size(); ++e) ASSERT_NEAR(one[e], expect.data()[e], 1e-12);
    }
}
