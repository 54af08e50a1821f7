/*
 * Checks that `coo_to_compact_rows` gives the same per-row contents as `coo_to_adjacency` for
 * sorted and unsorted triplets. It also checks that the function empties the moved-in triplet
 * vectors and throws a `Fault` on row or column indices outside the matrix.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/fault.h"
#include "graph/adjacency.h"
#include "graph/compact_rows.h"

using namespace quorvex::graph;

namespace {

// The compact rows hold exactly what the per-vertex lists hold.
template <class T>
void expect_same_rows(const CompactRows<T>& c, const AdjacencyLists<T>& lists) {
    // Row i's span in the offsets must match list i's length. Each entry must then match in column
    // and value, in the same order.
    ASSERT_EQ(c.n_rows(), lists.size());
    ASSERT_EQ(c.cols.size(), c.values.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        ASSERT_EQ(c.offsets[i + 1] - c.offsets[i], lists[i].size()) << i;
        for (std::size_t k = 0; k < lists[i].size(); ++k) {
            EXPECT_EQ(c.cols[c.offsets[i] + k], lists[i][k].first);
            EXPECT_EQ(c.values[c.offsets[i] + k], lists[i][k].second);
        }
    }
}

}  // namespace

TEST(CompactRows, AgreeWithAdjacencyListsAndTakeTheTripletsOver) {
    std::mt19937_64 rng(7);
    for (const bool sorted : {false, true}) {
        CooMatrix<float> g;
        g.n = 50;
        for (std::size_t e = 0; e < 600; ++e) {
            // With `sorted` set, e / 12 gives rows 0..49 in non-decreasing order, so both the
            // sorted and the unsorted conversion paths run.
            g.rows.push_back(sorted ? e / 12 : rng() % 50);
            g.cols.push_back(rng() % 50);
            g.values.push_back(static_cast<float>(rng() % 1000) / 7.0f);
        }
        // The extra row index has no column or value, and both converters must skip it alike.
        g.rows.push_back(3);  // one index more than values: ignored by both
        const AdjacencyLists<float> lists = coo_to_adjacency(g);
        const CompactRows<float> c = coo_to_compact_rows(std::move(g));
        expect_same_rows(c, lists);
        // Both converters must end with the same rows, and the moved-from triplets must also be
        // left empty.
        EXPECT_TRUE(g.rows.empty() && g.cols.empty() && g.values.empty());
    }
    CooMatrix<double> empty;
    empty.n = 4;
    const CompactRows<double> none = coo_to_compact_rows(std::move(empty));
    // Four empty rows give n + 1 = 5 offsets, all zero.
    EXPECT_EQ(none.offsets, std::vector<std::size_t>(5, 0));
    CooMatrix<double> bad;
    bad.n = 2;
    bad.rows = {0, 2};
    bad.cols = {1, 0};
    bad.values = {1.0, 1.0};
    // Row 2 is outside a matrix of order 2.
    EXPECT_THROW(coo_to_compact_rows(std::move(bad)), quorvex::core::Fault);
    // a column past the size, or one that 32 bits would wrap round to a
    // valid one, on the sorted and on the unsorted road
    for (const std::size_t col : {std::size_t{2}, (std::size_t{1} << 32) + 1})
        for (const std::vector<std::size_t>& rows : {std::vector<std::size_t>{0, 1}, std::vector<std::size_t>{1, 0}}) {
            CooMatrix<double> wide;
            wide.n = 2;
            wide.rows = rows;
            wide.cols = {0, col};
            wide.values = {1.0, 1.0};
            EXPECT_THROW(coo_to_compact_rows(std::move(wide)), quorvex::core::Fault) << col;
        }
}
