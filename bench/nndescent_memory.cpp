// Peak resident memory and time of one NN-Descent build (default settings,
// squared Euclidean, 32-bit) on clustered data of n points x dim columns.
// Prints "n,dim,threads,seconds,local_join_seconds,updates_emitted,vm_hwm_mb"
// on one line.
//
//   g++ -O2 -DNDEBUG -std=c++17 -Isrc -isystem <RcppEigen include> \
//       bench/nndescent_memory.cpp build/libquorvex_core.a -ltbb -lfftw3 -lfftw3f -o /tmp/nnd_mem
//   /tmp/nnd_mem 1000000 16 [max_iter]   (max_iter 0: forest and seeding only)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ann/nndescent.h"
#include "core/parallel.h"

using namespace quorvex;

namespace {

double vm_hwm_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const std::size_t dim = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 16;
    ann::NnDescentSettings<float> settings;
    if (argc > 3) settings.max_iter = std::strtoull(argv[3], nullptr, 10);
    std::uint64_t state = 42;
    auto unit = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    const std::size_t centres = 50;
    std::vector<double> c(centres * dim);
    for (auto& v : c) v = 20.0 * unit() - 10.0;
    core::DenseMatrix<float> data(n, dim);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < dim; ++j) data.at(i, j) = float(c[(i % centres) * dim + j] + 2.0 * unit() - 1.0);
    ann::NnDescentBuildStats stats;
    const auto t0 = std::chrono::steady_clock::now();
    auto built = ann::build_nndescent_index(data, "euclidean", settings, 42, false, &stats);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!built.ok()) return 1;
    std::printf("%zu,%zu,%zu,%.2f,%.2f,%llu,%.1f\n", n, dim, core::num_threads(), secs,
                static_cast<double>(stats.local_join) / 1e9, static_cast<unsigned long long>(stats.updates_emitted),
                vm_hwm_mb());
    return 0;
}
