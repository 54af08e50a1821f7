// The default UMAP epochs alone (parallel Adam, f32, 2 dimensions, 500
// epochs) on a dumped neighbour list and start layout, so that a change to the
// epochs can be timed at 10^6 points without the neighbour search. Builds the
// fuzzy graph as rs_umap does (min_dist 0.1, spread 1), runs the optimiser and
// prints "edges,graph_s,epochs_s,s_per_epoch,hash"; the hash (FNV-1a of the
// result's bytes) tells whether two builds give bit-identical layouts.
//
//   umap_epochs <knn.bin> <start.bin> [n_epochs] [f64]
//
// "f64" runs in doubles, as rs_umap does by default above 10^5 points.
//
// knn.bin: int32 n, int32 k, then n * k int32 1-based indices (point-major)
// and n * k f32 distances. start.bin: int32 n, int32 2, then n * 2 f32
// (row-major). Threads from QUORVEX_NUM_THREADS. Build against the core
// library of the checkout (after cmake --build build --target quorvex_core):
//   g++ -O2 -std=c++17 -Isrc -Ibench bench/umap_epochs.cpp build/libquorvex_core.a
//       -ltbb -lfftw3 -lfftw3f -lpthread -o /tmp/umap_epochs
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_io.h"
#include "embed/optimiser_params.h"
#include "embed/parallel_adam_optimiser.h"
#include "graph/adjacency.h"
#include "graph/edge_filter.h"
#include "graph/fuzzy_graph.h"
#include "graph/smooth_knn.h"

using namespace quorvex;

template <class T>
int run(char** argv, std::size_t n_epochs) {
    std::ifstream in(argv[1], std::ios::binary);
    const auto head = bench::read_vec<std::int32_t>(in, 2);
    const std::size_t n = static_cast<std::size_t>(head[0]), k = static_cast<std::size_t>(head[1]);
    const auto idx = bench::read_vec<std::int32_t>(in, n * k);
    const auto dst = bench::read_vec<float>(in, n * k);
    std::vector<std::vector<std::size_t>> indices(n);
    std::vector<std::vector<T>> dist(n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < k; ++j) indices[i].push_back(static_cast<std::size_t>(idx[i * k + j] - 1));
        dist[i].assign(dst.begin() + static_cast<std::ptrdiff_t>(i * k),
                       dst.begin() + static_cast<std::ptrdiff_t>((i + 1) * k));
    }
    std::ifstream sin(argv[2], std::ios::binary);
    const auto shead = bench::read_vec<std::int32_t>(sin, 2);
    if (static_cast<std::size_t>(shead[0]) != n) return 3;
    const std::size_t dim = static_cast<std::size_t>(shead[1]);
    const auto start = bench::read_vec<float>(sin, n * dim);
    std::vector<std::vector<T>> y(n);
    for (std::size_t i = 0; i < n; ++i)
        y[i].assign(start.begin() + static_cast<std::ptrdiff_t>(i * dim),
                    start.begin() + static_cast<std::ptrdiff_t>((i + 1) * dim));

    const double t0 = bench::now();
    const auto cal = graph::smooth_knn_parallel<T>(dist, k, T(1), T(1e-5), 64);
    auto g = graph::build_fuzzy_graph<T>(indices, dist, cal.sigmas, cal.rhos);
    g = graph::symmetrise_fuzzy_graph(std::move(g), T(1));
    g = graph::filter_weak_edges(std::move(g), n_epochs, 0);
    const std::size_t n_edges = g.values.size();
    auto adjacency = graph::coo_to_adjacency(g);
    g = graph::CooMatrix<T>{};
    const double t1 = bench::now();
    auto params = embed::umap_optimiser_params_new<T>(T(0.1), T(1), std::nullopt, std::nullopt, n_epochs);
    auto r = embed::optimise_umap_adam_parallel<T>(y, std::move(adjacency), params, nullptr, 42, 0);
    const double t2 = bench::now();
    if (!r.ok()) return 4;
    std::uint64_t h = 1469598103934665603ULL;
    for (const auto& row : y)
        for (const T v : row) {
            const auto* b = reinterpret_cast<const unsigned char*>(&v);
            for (std::size_t i = 0; i < sizeof(T); ++i) h = (h ^ b[i]) * 1099511628211ULL;
        }
    std::printf("%zu,%.2f,%.2f,%.4f,%016llx\n", n_edges, t1 - t0, t2 - t1, (t2 - t1) / n_epochs,
                static_cast<unsigned long long>(h));
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::size_t n_epochs = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 500;
    return argc > 4 && std::string(argv[4]) == "f64" ? run<double>(argv, n_epochs) : run<float>(argv, n_epochs);
}
