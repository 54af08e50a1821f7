// Driver of bench/evoc_layout.R: EVoC's layout stages on a neighbour list
// the R script wrote: fuzzy graph, label_prop_init and 50 epochs of
// optimise_node_embedding in 16 dimensions (f32, without data rows, as a
// layout of the graph alone). Prints "graph_s,init_s,embed_s,peak_mb".
//
//   evoc_layout <dir>
//
// <dir>/knn.bin: int32 n, int32 k, then n * k int32 0-based indices
// (point-major, without the point itself) and n * k f64 distances.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_io.h"
#include "evoc/fuzzy_graph.h"
#include "evoc/multilevel_init.h"
#include "evoc/node_embedding.h"
#include "graph/adjacency.h"

using namespace quorvex;
using bench::now;
using bench::peak_mb;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::ifstream in(std::string(argv[1]) + "/knn.bin", std::ios::binary);
    const auto head = bench::read_vec<std::int32_t>(in, 2);
    const std::size_t n = static_cast<std::size_t>(head[0]), k = static_cast<std::size_t>(head[1]);
    const auto idx = bench::read_vec<std::int32_t>(in, n * k);
    const auto dist = bench::read_vec<double>(in, n * k);
    std::vector<std::vector<std::size_t>> indices(n, std::vector<std::size_t>(k));
    std::vector<std::vector<float>> distances(n, std::vector<float>(k));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            indices[i][j] = static_cast<std::size_t>(idx[i * k + j]);
            distances[i][j] = static_cast<float>(dist[i * k + j]);
        }

    const double t0 = now();
    const auto g = evoc::evoc_fuzzy_simplicial_set(indices, distances, k, 1.0f, true);
    const auto adj = graph::coo_to_adjacency(g);
    const double t1 = now();
    const auto start = evoc::label_prop_init(g, 16, static_cast<const core::DenseMatrix<float>*>(nullptr), 42, 0);
    const double t2 = now();
    evoc::EmbeddingOptimiserParams<float> p;
    p.n_epochs = 50;
    const auto y = evoc::optimise_node_embedding(adj, 16, p, &start, 42, 0);
    const double t3 = now();
    std::printf("%.4f,%.4f,%.4f,%.1f\n", t1 - t0, t2 - t1, t3 - t2, peak_mb());
    return y.size() == n ? 0 : 1;
}
