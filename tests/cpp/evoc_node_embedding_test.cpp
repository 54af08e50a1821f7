/*
 * Tests optimise_node_embedding and its edge schedule. A given start comes back unchanged when no
 * edge is due, a missing start is drawn in [-0.25, 0.25), and a start of the wrong shape raises
 * core::Fault. Progress lines depend on the last argument, and 50 epochs from a random start
 * separate five blobs, with identical rows at 1, 3 and 8 threads and in a float instance.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parallel.h"
#include "evoc/node_embedding.h"
#include "evoc_test_data.h"

using namespace quorvex;
using Rows = std::vector<std::vector<double>>;
using Adj = graph::AdjacencyLists<double>;

namespace {

// Typed null start, so the calls keep the double element type.
const Rows* const kNoStart = nullptr;

struct ThreadGuard {
    ~ThreadGuard() { core::set_num_threads(0); }
};

// Sets only the epoch count and leaves every other optimiser setting at its default.
evoc::EmbeddingOptimiserParams<double> params(std::size_t n_epochs) {
    evoc::EmbeddingOptimiserParams<double> p;
    p.n_epochs = n_epochs;
    return p;
}

// Function-local statics build the 3000-point blobs and their brute-force 15-NN graph once, on
// first use, and share them across the tests here.
const evoc_test::Blobs& blob_fixture() {
    static const evoc_test::Blobs b = evoc_test::blobs(3000, 10, 5, 7);
    return b;
}

const graph::CooMatrix<double>& blob_graph() {
    static const graph::CooMatrix<double> g = evoc_test::knn_graph(blob_fixture(), 15);
    return g;
}

}  // namespace

TEST(EvocNodeEmbedding, StartIsKeptWhenNothingIsDue) {
    // Three nodes with symmetric lists; the 0-2 pair has weight 0.5.
    const Adj g{{{1, 1.0}, {2, 0.5}}, {{0, 1.0}, {2, 1.0}}, {{0, 0.5}, {1, 1.0}}};
    const Rows start{{0.1, 0.2}, {0.3, -0.1}, {-0.2, 0.0}};
    // With zero epochs the start comes back exactly as given.
    EXPECT_EQ(evoc::optimise_node_embedding(g, 2, params(0), &start, 1, 0), start);
    // Epoch 0 has no due edge.
    EXPECT_EQ(evoc::optimise_node_embedding(g, 2, params(1), &start, 1, 0), start);
    EXPECT_NE(evoc::optimise_node_embedding(g, 2, params(2), &start, 1, 0), start);
    // Only pairs j <= i: no edge at all, and nothing printed.
    const Adj lower{{{0, 1.0}}, {{0, 1.0}}, {{0, 0.5}, {1, 1.0}}};
    testing::internal::CaptureStdout();
    // Even with 30 epochs and a last argument of 2, which prints progress in the progress test, an
    // edgeless run prints nothing.
    EXPECT_EQ(evoc::optimise_node_embedding(lower, 2, params(30), &start, 1, 2), start);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(evoc::optimise_node_embedding(Adj{}, 2, params(5), kNoStart, 1, 0).empty());
    // The random start lies in [-0.25, 0.25).
    const Rows r = evoc::optimise_node_embedding(lower, 3, params(5), kNoStart, 9, 0);
    ASSERT_EQ(r.size(), 3u);
    for (const auto& row : r) {
        ASSERT_EQ(row.size(), 3u);
        for (double v : row) {
            EXPECT_GE(v, -0.25);
            EXPECT_LT(v, 0.25);
        }
    }
    // A start of the wrong shape is an internal fault.
    const Rows short_row{{0.1, 0.2}, {0.3}, {-0.2, 0.0}};
    EXPECT_THROW(evoc::optimise_node_embedding(g, 2, params(5), &short_row, 1, 0), core::Fault);
    const Rows two_rows{{0.1, 0.2}, {0.3, 0.1}};
    EXPECT_THROW(evoc::optimise_node_embedding(g, 2, params(5), &two_rows, 1, 0), core::Fault);
}

TEST(EvocNodeEmbedding, ScheduleOfTheHeaviestEdge) {
    // Weights 2 and 1 against the heaviest weight 2 give 1 and 2 epochs per sample; the zero and
    // NaN weights both get 1e8.
    const auto s = evoc::node_edge_schedule<double>({2.0, 1.0, 0.0, std::nan("")}, 1.0);
    EXPECT_EQ(s.epochs_per_sample, (std::vector<double>{1.0, 2.0, 1e8, 1e8}));
    EXPECT_EQ(s.epochs_per_negative_sample[0], 1.5);
    // Replay the epochs as the optimiser does for edge 0.
    auto sched = s;
    std::vector<std::size_t> drawn;
    for (std::size_t e = 0; e < 12; ++e) {
        const double clock = static_cast<double>(e);
        std::size_t count = 0;
        // Negative samples are counted before the edge is advanced, and that count then advances
        // the negative clock.
        if (sched.epoch_of_next_sample[0] <= clock) {
            count = sched.negative_samples(0, clock);
            sched.advance(0);
            sched.advance_negative(0, count);
        }
        drawn.push_back(count);
    }
    // Six negative samples fall in the 12 epochs, in this fixed pattern.
    EXPECT_EQ(drawn, (std::vector<std::size_t>{0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1}));
}

TEST(EvocNodeEmbedding, ProgressLines) {
    const Adj g{{{1, 1.0}}, {{0, 1.0}}};
    testing::internal::CaptureStdout();
    evoc::optimise_node_embedding(g, 2, params(25), kNoStart, 3, 2);
    // Epochs 10 and 20 and the final epoch 25 are reported.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "   Embedding epoch 10/25\n   Embedding epoch 20/25\n   Embedding epoch 25/25\n");
    testing::internal::CaptureStdout();
    evoc::optimise_node_embedding(g, 2, params(25), kNoStart, 3, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(EvocNodeEmbedding, SeparatesBlobsFromRandomStartAtAnyThreadCount) {
    ThreadGuard guard;
    const auto& b = blob_fixture();
    const Adj adj = graph::coo_to_adjacency(blob_graph());
    Rows first;
    for (std::size_t threads : {1u, 3u, 8u}) {
        core::set_num_threads(threads);
        const Rows y = evoc::optimise_node_embedding(adj, 8, params(50), kNoStart, 42, 0);
        if (first.empty()) {
            const Rows start = evoc::optimise_node_embedding(adj, 8, params(0), kNoStart, 42, 0);
            // The zero-epoch result is the random start; its 1-NN accuracy stays below 0.35, so
            // the 0.98 reached after 50 epochs comes from the optimiser.
            EXPECT_LT(evoc_test::one_nn_accuracy(start, b.labels), 0.35);
            EXPECT_GE(evoc_test::one_nn_accuracy(y, b.labels), 0.98);
            first = y;
        } else {
            EXPECT_EQ(y, first);
        }
    }
    // f32 instance runs the same path.
    graph::AdjacencyLists<float> adjf(adj.size());
    for (std::size_t i = 0; i < adj.size(); ++i)
        for (const auto& [j, w] : adj[i]) adjf[i].emplace_back(j, static_cast<float>(w));
    evoc::EmbeddingOptimiserParams<float> pf;
    pf.n_epochs = 50;
    // The null start is cast to float rows so that the float instance is chosen.
    const auto yf = evoc::optimise_node_embedding(adjf, 8, pf, static_cast<const std::vector<std::vector<float>>*>(nullptr), 42, 0);
    EXPECT_GE(evoc_test::one_nn_accuracy(yf, b.labels), 0.98);
}
