/*
 * Tests the compressed sparse row graph: building from coordinate triplets with repeats summed,
 * transposes, sparse and element-wise products, row and column normalisation, clamping, label
 * matrices, adjacency lists, dense products on strided views, and fault texts. Results are
 * compared with Eigen dense arithmetic on small integer values, so the comparisons can be exact.
 * The parallel paths must give identical structure and values at 1 and 8 threads.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/random.h"
#include "evoc/csr_graph.h"

using namespace quorvex;
using evoc::CsrGraph;

namespace {

struct ThreadGuard {
    ~ThreadGuard() { core::set_num_threads(0); }
};

// Expands a graph to a dense matrix. It also checks that column indices strictly increase within
// each row, which means they are sorted with no duplicates.
Eigen::MatrixXd to_eigen(const CsrGraph<double>& g) {
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(g.rows()), static_cast<Eigen::Index>(g.cols()));
    for (std::size_t r = 0; r < g.rows(); ++r) {
        for (std::size_t p = g.indptr()[r]; p < g.indptr()[r + 1]; ++p) {
            if (p > g.indptr()[r]) {
                EXPECT_LT(g.indices()[p - 1], g.indices()[p]) << "row " << r;
            }
            m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(g.indices()[p])) += g.values()[p];
        }
    }
    return m;
}

// Random square triplets with repeats; rows 0 and 5 stay empty. Values are
// small integers so that sums are exact and some cancel.
evoc::CooGraph<double> random_coo(std::size_t n, std::size_t m, std::uint64_t seed) {
    core::Xoshiro256pp rng(seed);
    evoc::CooGraph<double> g;
    g.n = n;
    for (std::size_t e = 0; e < m; ++e) {
        std::size_t r = rng.next_u64() % n;
        // Rows 0 and 5 are redirected to 1 so that they stay empty.
        if (r == 0 || r == 5) r = 1;
        g.rows.push_back(r);
        // Columns are drawn from 0 to n/3 (0 to 20 for n = 60), which forces repeated positions.
        g.cols.push_back(rng.next_u64() % (n / 3 + 1));  // narrow columns force repeats
        // Values are integers from -3 to 3, so sums are exact and can cancel to 0.
        g.values.push_back(static_cast<double>(static_cast<int>(rng.next_u64() % 7) - 3));
    }
    return g;
}

Eigen::MatrixXd coo_dense(const evoc::CooGraph<double>& g) {
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(g.n), static_cast<Eigen::Index>(g.n));
    for (std::size_t e = 0; e < g.values.size(); ++e)
        m(static_cast<Eigen::Index>(g.rows[e]), static_cast<Eigen::Index>(g.cols[e])) += g.values[e];
    return m;
}

bool same(const CsrGraph<double>& a, const CsrGraph<double>& b) {
    // Compares shape, row pointers, indices and values exactly, as the thread-count check needs.
    return a.shape() == b.shape() && a.indptr() == b.indptr() && a.indices() == b.indices() &&
           a.values() == b.values();
}

template <class F>
std::string fault_text(F&& f) {
    // Returns the text of a thrown core::Fault, or "<no fault>" if the call does not throw.
    try {
        f();
    } catch (const core::Fault& e) {
        return e.text();
    }
    return "<no fault>";
}

}  // namespace

TEST(EvocCsrGraph, AgreesWithDenseArithmeticAtAnyThreadCount) {
    ThreadGuard guard;
    const auto coo_a = random_coo(60, 400, 1);
    const auto coo_b = random_coo(60, 300, 2);
    CsrGraph<double> ref_prod, ref_a;
    for (std::size_t threads : {1u, 8u}) {
        core::set_num_threads(threads);
        const auto a = CsrGraph<double>::from_coo(coo_a);
        const auto b = CsrGraph<double>::from_coo(coo_b);
        EXPECT_EQ(to_eigen(a), coo_dense(coo_a));
        // indptr[1] == 0 shows that row 0 is empty. Equal pointers at 5 and 6 show that row 5 is
        // empty.
        EXPECT_EQ(a.indptr()[1], 0u);  // empty row 0
        EXPECT_EQ(a.indptr()[6], a.indptr()[5]);
        // Transposing twice must reproduce the same arrays exactly.
        EXPECT_TRUE(same(a.transpose().transpose(), a));
        EXPECT_EQ(to_eigen(a.transpose()), coo_dense(coo_a).transpose());

        const auto prod = a.matmul(b);
        EXPECT_EQ(to_eigen(prod), coo_dense(coo_a) * coo_dense(coo_b));
        // Every structurally reachable column is stored, cancelled sums as 0.
        std::size_t structural = 0;
        // Counts, for each row, the union of b's columns reachable through a's entries. The
        // product must store exactly that many entries.
        for (std::size_t r = 0; r < a.rows(); ++r) {
            std::vector<bool> hit(b.cols(), false);
            for (std::size_t p = a.indptr()[r]; p < a.indptr()[r + 1]; ++p)
                for (std::size_t q = b.indptr()[a.indices()[p]]; q < b.indptr()[a.indices()[p] + 1]; ++q)
                    hit[b.indices()[q]] = true;
            for (bool h : hit) structural += h;
        }
        EXPECT_EQ(prod.nnz(), structural);

        const auto had = a.hadamard(b);
        EXPECT_EQ(to_eigen(had), coo_dense(coo_a).cwiseProduct(coo_dense(coo_b)));
        if (threads == 1) {
            ref_prod = prod;
            ref_a = a;
        } else {
            // The 8-thread products and builds must match the 1-thread results exactly.
            EXPECT_TRUE(same(prod, ref_prod));
            EXPECT_TRUE(same(a, ref_a));
        }
    }
}

TEST(EvocCsrGraph, ExplicitZerosAndRepeatedTriplets) {
    // Three copies of (1, 2) are summed; (0, 0) cancels to an explicit 0.
    evoc::CooGraph<double> coo{{1, 0, 1, 1, 0}, {2, 0, 2, 2, 0}, {0.5, 1.0, 0.25, 2.0, -1.0}, 3};
    const auto g = CsrGraph<double>::from_coo(coo);
    EXPECT_EQ(g.indptr(), (std::vector<std::size_t>{0, 1, 2, 2}));
    EXPECT_EQ(g.indices(), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(g.values(), (std::vector<double>{0.0, 2.75}));
    const auto empty = CsrGraph<double>::from_coo(evoc::CooGraph<double>{{}, {}, {}, 4});
    // With no triplets, all n + 1 = 5 row pointers are 0.
    EXPECT_EQ(empty.indptr(), std::vector<std::size_t>(5, 0));

    // Row (1, 1) times rows (1), (-1): a stored zero.
    evoc::CooGraph<double> a{{0, 0}, {0, 1}, {1.0, 1.0}, 2}, b{{0, 1}, {1, 1}, {1.0, -1.0}, 2};
    const auto prod = CsrGraph<double>::from_coo(a).matmul(CsrGraph<double>::from_coo(b));
    EXPECT_EQ(prod.indptr(), (std::vector<std::size_t>{0, 1, 1}));
    EXPECT_EQ(prod.values(), (std::vector<double>{0.0}));

    // Disjoint patterns: no entries, shape kept.
    const auto h = CsrGraph<double>::from_coo(a).hadamard(CsrGraph<double>::from_coo(evoc::CooGraph<double>{{1}, {0}, {3.0}, 2}));
    // The patterns share no position, so the product has no entries but keeps the 2 x 2 shape.
    EXPECT_EQ(h.indptr(), (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(h.shape(), (std::pair<std::size_t, std::size_t>{2, 2}));
}

TEST(EvocCsrGraph, NormalisationsClampLabelsAndAdjacency) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    evoc::CooGraph<double> coo{{0, 0, 1, 2, 2}, {0, 1, 1, 0, 2}, {-1.0, 3.0, 0.0, 4.0, 0.0}, 3};
    const auto g = CsrGraph<double>::from_coo(coo);
    const auto r = g.l1_normalise_rows();
    // Each row is divided by the sum of its absolute values: row 0 by |-1| + |3| = 4, and row 2 by
    // 4. All-zero row 1 stays 0.
    EXPECT_EQ(r.values(), (std::vector<double>{-0.25, 0.75, 0.0, 1.0, 0.0}));
    const auto c = g.l2_normalise_columns();
    // column 0: (-1, 4) / sqrt(17); column 1: (3, 0) / 3; column 2 all zero: factor 1.
    EXPECT_DOUBLE_EQ(c.values()[0], -1.0 / std::sqrt(17.0));
    EXPECT_DOUBLE_EQ(c.values()[1], 1.0);
    EXPECT_DOUBLE_EQ(c.values()[3], 4.0 / std::sqrt(17.0));
    EXPECT_EQ(c.values()[4], 0.0);

    evoc::CooGraph<double> cl{{0, 0, 0}, {0, 1, 2}, {-0.5, 1.5, nan}, 3};
    auto k = CsrGraph<double>::from_coo(cl);
    // Values are clamped into [0, 1], and NaN passes through unchanged.
    k.clamp_values(0.0, 1.0);
    EXPECT_EQ(k.values()[0], 0.0);
    EXPECT_EQ(k.values()[1], 1.0);
    EXPECT_TRUE(std::isnan(k.values()[2]));

    // There is one row per label, holding a 1 at the label's column. The second argument sets the
    // column count.
    const auto p = CsrGraph<double>::from_labels({2, 0, 2}, 3);
    EXPECT_EQ(p.indptr(), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.indices(), (std::vector<std::size_t>{2, 0, 2}));
    EXPECT_EQ(p.values(), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(p.shape(), (std::pair<std::size_t, std::size_t>{3, 3}));

    const auto adj = g.to_adjacency();
    ASSERT_EQ(adj.size(), 3u);
    // Each row becomes (column, value) pairs in column order, with explicit zeros kept.
    EXPECT_EQ(adj[0], (std::vector<std::pair<std::size_t, double>>{{0, -1.0}, {1, 3.0}}));
    EXPECT_EQ(adj[2], (std::vector<std::pair<std::size_t, double>>{{0, 4.0}, {2, 0.0}}));
}

TEST(EvocCsrGraph, DenseProductOnAStridedViewAndRowConversions) {
    ThreadGuard guard;
    const auto coo = random_coo(40, 200, 3);
    // 40 x 3 matrix stored row-major: row stride 3, column stride 1.
    std::vector<double> buf(40 * 3);
    for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<double>(i % 11) - 5.0;
    // The arguments are the data, 40 rows, 3 columns, a row stride of 3 and a column stride of 1.
    const auto view = core::DenseMatrix<double>::view(buf.data(), 40, 3, 3, 1);
    Eigen::MatrixXd mref(40, 3);
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 3; ++j) mref(i, j) = buf[static_cast<std::size_t>(i * 3 + j)];
    const Eigen::MatrixXd expect = coo_dense(coo) * mref;
    for (std::size_t threads : {1u, 8u}) {
        core::set_num_threads(threads);
        const auto out = CsrGraph<double>::from_coo(coo).mul_dense(view);
        ASSERT_EQ(out.nrow(), 40u);
        ASSERT_EQ(out.ncol(), 3u);
        for (int i = 0; i < 40; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(out(i, j), expect(i, j));
        for (int j = 0; j < 3; ++j) EXPECT_EQ(out(0, j), 0.0);  // empty row
    }
    const std::vector<std::vector<double>> rows{{1, 2}, {3, 4}, {5, 6}};
    const auto d = evoc::dense_from_rows(rows);
    EXPECT_EQ(d.nrow(), 3u);
    EXPECT_EQ(d(2, 1), 6.0);
    // Rows converted to dense and back must match the original.
    EXPECT_EQ(evoc::dense_to_rows(d), rows);
    EXPECT_EQ(evoc::dense_from_rows(std::vector<std::vector<double>>{}).nrow(), 0u);
    // Rows of unequal length throw.
    EXPECT_THROW(evoc::dense_from_rows(std::vector<std::vector<double>>{{1, 2}, {3}}), core::Fault);
}

TEST(EvocCsrGraph, FaultTexts) {
    const auto a = CsrGraph<double>::from_labels({0, 1}, 3);      // 2 x 3
    // Label 4 fits because there are 5 columns.
    const auto b = CsrGraph<double>::from_labels({0, 1, 2, 4}, 5);  // 4 x 5
    EXPECT_EQ(fault_text([&] { a.matmul(b); }), "Dimension mismatch: (2 x 3) * (4 x 5)");
    const core::DenseMatrix<double> m(4, 2);
    EXPECT_EQ(fault_text([&] { a.mul_dense(m); }), "Dimension mismatch: CSR cols 3 vs Mat rows 4");
    EXPECT_EQ(fault_text([&] { a.hadamard(b); }), "Shape mismatch for element-wise multiply");
    // A row index equal to n throws, and so do triplet arrays of different lengths.
    EXPECT_THROW(CsrGraph<double>::from_coo(evoc::CooGraph<double>{{3}, {0}, {1.0}, 3}), core::Fault);
    EXPECT_THROW(CsrGraph<double>::from_coo(evoc::CooGraph<double>{{0}, {}, {1.0}, 3}), core::Fault);
}
