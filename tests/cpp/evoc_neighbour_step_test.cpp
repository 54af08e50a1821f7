/*
 * Checks the neighbour step ahead of EVoC: which metric names count as Euclidean, which k-NN
 * method names parse, how returned distances are corrected, and the error prefix. It also covers
 * exhaustive lists that drop the query point, refusal of an unsupported metric, and the fallback
 * for an unknown method name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "evoc/neighbour_step.h"
#include "evoc_test_data.h"

using namespace quorvex;

TEST(EvocNeighbourStep, NamesAndDistanceFix) {
    for (const char* name : {"euclidean", "Euclidean", "L2", "EUCLIDEAN", "l2"}) EXPECT_TRUE(evoc::is_euclidean_metric(name));
    // Matching ignores case only: surrounding spaces and squared variants are rejected.
    for (const char* name : {" l2", "l2 ", "sqeuclidean", "squared_euclidean", "cosine", ""})
        EXPECT_FALSE(evoc::is_euclidean_metric(name));
    EXPECT_EQ(evoc::parse_evoc_knn_method("KMKNN"), ann::KnnMethod::KmKnn);
    EXPECT_EQ(evoc::parse_evoc_knn_method("BallTree"), ann::KnnMethod::BallTree);
    // "BallTree" parses but "ball_tree" does not, and the misspelt "hsnw" has no value.
    for (const char* name : {"ball_tree", "hsnw", ""}) EXPECT_FALSE(evoc::parse_evoc_knn_method(name).has_value());

    // Under euclidean the squared distances 0, 4, 9 become 0, 2, 3, while -1e-7 and NaN both
    // become 0; cosine leaves rows untouched and an empty row stays empty.
    std::vector<std::vector<double>> rows{{0.0, 4.0, 9.0}, {-1e-7, std::nan("")}, {}};
    auto cosine = rows;
    evoc::evoc_fix_knn_distances(cosine, "cosine");
    EXPECT_EQ(cosine[0], rows[0]);
    evoc::evoc_fix_knn_distances(rows, "euclidean");
    EXPECT_EQ(rows[0], (std::vector<double>{0.0, 2.0, 3.0}));
    EXPECT_EQ(rows[1], (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(rows[2].empty());

    core::AnnError e{};
    EXPECT_EQ(evoc::EvocError{e}.display().rfind("Error from the pindrel library: ", 0), 0u);
}

TEST(EvocNeighbourStep, ExhaustiveListsWithoutThePointItself) {
    // Rows 40.. duplicate rows 0..: the duplicate of smaller index may come
    // first; the point itself is removed wherever it stands.
    auto b = evoc_test::blobs(40, 3, 2, 9);
    // Appends copies of the first 10 rows; n must be raised by hand because the insert only grows
    // the buffer.
    b.rows.insert(b.rows.end(), b.rows.begin(), b.rows.begin() + 10 * 3);
    b.n = 50;
    ann::KnnParams<double> p;
    p.dist_metric = "euclidean";
    testing::internal::CaptureStdout();
    auto res = evoc::evoc_nearest_neighbours(b.view(), 5, "Exhaustive", p, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(res.ok());
    const auto& lists = res.value();
    ASSERT_EQ(lists.indices.size(), 50u);
    for (std::size_t i = 0; i < 50; ++i) {
        ASSERT_EQ(lists.indices[i].size(), 5u);
        for (std::size_t t = 0; t < 5; ++t) {
            EXPECT_NE(lists.indices[i][t], i);
            const std::size_t j = lists.indices[i][t];
            EXPECT_NEAR(lists.distances[i][t], std::sqrt(evoc_test::sq_dist(&b.rows[i * 3], &b.rows[j * 3], 3)), 1e-9);
        }
    }
    // Points 40..49 keep their twin (smaller index) at distance 0.
    for (std::size_t i = 40; i < 50; ++i) {
        // Each twin is tied at distance 0 with its source row, and the smaller index comes first.
        EXPECT_EQ(lists.indices[i][0], i - 40);
        EXPECT_EQ(lists.distances[i][0], 0.0);
    }
    ann::KnnParams<double> m;
    m.dist_metric = "manhattan";
    auto refused = evoc::evoc_nearest_neighbours(b.view(), 5, "kmknn", m, 1, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "Error from the pindrel library: Distance metric 'manhattan' is not supported for this method.");
    testing::internal::CaptureStdout();
    // The unknown name is reported on stdout and the search still succeeds with KmKnn.
    auto fallback = evoc::evoc_nearest_neighbours(b.view(), 5, "hsnw", p, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unrecognised approximate nearest neighbour method provided: hsnw. Default to KmKnn.\n");
    EXPECT_TRUE(fallback.ok());
}
