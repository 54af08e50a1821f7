// Driver of bench/stats_methods.R: runs one methods-layer task of the
// statistics library and prints "seconds,quality" on one line.
//
//   stats_methods sets <m> <k> <n> <threads>
//       m random index sets of k from n (one-based) on <threads> workers;
//       quality: chi-squared p-value of the inclusion counts.
//   stats_methods curves <dir> <threads>
//       recovery curves of <dir>/set.bin over <dir>/rankings.bin; writes
//       the curves to <dir>/curves.bin (int32, motif after motif); quality:
//       the number of curves.
//
// rankings.bin: int32 genes, int32 motifs, int32 T, then genes * motifs
// int32 ranks column-major (one column per motif). set.bin: int32 size, then
// the 0-based gene indices as int32.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_io.h"
#include "core/parallel.h"
#include "stats/distributions.h"
#include "stats_methods/gsea.h"
#include "stats_methods/recovery_curves.h"

using namespace quorvex;
using bench::now;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stats_methods sets <m> <k> <n> <threads> | curves <dir> <threads>\n");
        return 2;
    }
    const std::string task = argv[1];
    if (task == "sets" && argc == 6) {
        const std::size_t m = std::strtoull(argv[2], nullptr, 10), k = std::strtoull(argv[3], nullptr, 10),
                          n = std::strtoull(argv[4], nullptr, 10);
        core::set_num_threads(std::strtoull(argv[5], nullptr, 10));
        const double t0 = now();
        const auto sets = stats_methods::random_index_sets_parallel(m, k, n, 42, true);
        const double t1 = now();
        std::vector<double> counts(n, 0.0);
        for (const auto& s : sets)
            for (std::size_t v : s) counts[v - 1] += 1.0;
        const double e = static_cast<double>(m) * static_cast<double>(k < n ? k : n) / static_cast<double>(n);
        double x2 = 0.0;
        for (double c : counts) x2 += (c - e) * (c - e) / e;
        std::printf("%.4f,%.4g\n", t1 - t0, stats::chi_squared_sf(x2, static_cast<double>(n - 1)).value());
        return 0;
    }
    if (task == "curves" && argc == 4) {
        const std::string dir = argv[2];
        core::set_num_threads(std::strtoull(argv[3], nullptr, 10));
        std::ifstream rin(dir + "/rankings.bin", std::ios::binary);
        const auto head = bench::read_vec<std::int32_t>(rin, 3);
        const auto genes = static_cast<std::size_t>(head[0]), motifs = static_cast<std::size_t>(head[1]);
        const auto rankings = core::DenseMatrix<std::int32_t>::from_col_major(bench::read_vec<std::int32_t>(rin, genes * motifs), genes,
                                                                             motifs);
        std::ifstream sin(dir + "/set.bin", std::ios::binary);
        const auto size = bench::read_vec<std::int32_t>(sin, 1);
        const auto set32 = bench::read_vec<std::int32_t>(sin, static_cast<std::size_t>(size[0]));
        const std::vector<std::size_t> set(set32.begin(), set32.end());
        const double t0 = now();
        const auto curves = stats_methods::recovery_curves_parallel(set, rankings, head[2], 0, motifs);
        const double t1 = now();
        std::ofstream out(dir + "/curves.bin", std::ios::binary);
        for (const auto& c : curves)
            out.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size() * 4));
        std::printf("%.4f,%zu\n", t1 - t0, curves.size());
        return 0;
    }
    std::fprintf(stderr, "unknown task %s\n", task.c_str());
    return 2;
}
