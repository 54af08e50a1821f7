/*
 * Checks that copy_to_f32 rounds each double of a DenseMatrix view to float exactly as a plain
 * static_cast would, for every listed shape (including zero rows or zero columns) and at one and
 * four threads. It also checks that copy_to_col_major writes packed column-major doubles, from a
 * float matrix and from a strided row-major double view. Each test builds its input with pattern,
 * wraps it in a view and compares element by element.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/matrix_copy.h"
#include "core/parallel.h"

using namespace quorvex::core;

namespace {
// Deterministic values whose fractional parts a float cannot hold exactly, so any rounding
// difference shows; n = 0 gives an empty vector.
std::vector<double> pattern(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<double>(i)) * 1e3 + 1.0 / 3.0;
    return v;
}
}  // namespace

TEST(MatrixCopy, F32CopyMatchesElementwiseRoundingAcrossThresholds) {
    // 65,500 elements (serial), 65,600 (tiled), a tall matrix split into row
    // chunks of 32768 and 7232 rows, and a wide matrix of many column blocks.
    const std::vector<std::pair<std::size_t, std::size_t>> shapes = {
        {100, 655}, {100, 656}, {40000, 2}, {3, 30000}, {0, 5}, {5, 0}};
    for (const auto& [nrow, ncol] : shapes) {
        const auto values = pattern(nrow * ncol);
        // Row stride 1 and column stride nrow make this a column-major view, matching the index i
        // + j * nrow in the check below.
        const auto view = DenseMatrix<double>::view(values.data(), nrow, ncol, 1, nrow);
        for (std::size_t threads : {1, 4}) {
            set_num_threads(threads);
            // Every element must equal the static_cast of its source, so splitting the work into
            // tiles, chunks or threads may not change the rounding.
            const auto out = copy_to_f32(view);
            ASSERT_EQ(out.nrow(), nrow);
            ASSERT_EQ(out.ncol(), ncol);
            for (std::size_t j = 0; j < ncol; ++j)
                for (std::size_t i = 0; i < nrow; ++i)
                    ASSERT_EQ(out(i, j), static_cast<float>(values[i + j * nrow])) << nrow << "x" << ncol;
        }
    }
    set_num_threads(0);
}

TEST(MatrixCopy, SpecialValuesRoundAsFloats) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1e300 overflows float to plus or minus infinity, 1e-50 underflows to zero, and -0.0 must
    // keep its sign bit.
    const std::vector<double> values = {nan, 1e300, -1e300, 1e-50, 0.1, -0.0};
    const auto out = copy_to_f32(DenseMatrix<double>::view(values.data(), 6, 1, 1, 6));
    EXPECT_TRUE(std::isnan(out(0, 0)));
    EXPECT_EQ(out(1, 0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(out(2, 0), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(out(3, 0), 0.0f);
    EXPECT_EQ(out(4, 0), 0.1f);
    EXPECT_TRUE(std::signbit(out(5, 0)));
}

TEST(MatrixCopy, ColumnMajorOutputFromContiguousAndStridedSources) {
    // 97 x 3 is 291 elements; 97 x 700 is 67,900, past the 65,600 of the tiled shape above.
    for (std::size_t ncol : {3u, 700u}) {  // below and above the serial threshold
        const std::size_t nrow = 97;
        const auto values = pattern(nrow * ncol);
        // f32 source with contiguous columns, widened exactly
        const auto f = copy_to_f32(DenseMatrix<double>::view(values.data(), nrow, ncol, 1, nrow));
        std::vector<double> out(nrow * ncol, -1);
        copy_to_col_major(f, out.data());
        // The copy holds floats, so the expected value is the float rounding widened back to
        // double; the -1 fill shows any slot left unwritten.
        for (std::size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], static_cast<double>(static_cast<float>(values[t])));
        // row-major (strided) view of the same values
        const auto rm = DenseMatrix<double>::view(values.data(), nrow, ncol, ncol, 1);
        std::vector<double> out2(nrow * ncol, -1);
        set_num_threads(3);
        copy_to_col_major(rm, out2.data());
        set_num_threads(0);
        for (std::size_t i = 0; i < nrow; ++i)
            for (std::size_t j = 0; j < ncol; ++j) ASSERT_EQ(out2[i + j * nrow], values[i * ncol + j]);
    }
}
