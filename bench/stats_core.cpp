// Driver of bench/stats_core.R: runs one statistics-core task of quorvex on
// the data the R script wrote and writes the result next to it; prints the
// seconds taken.
//
//   stats_core <task> <dir>    task: sj | ksmooth | lowess | csc
//
// <dir>/x.bin, <dir>/y.bin, <dir>/ev.bin: int64 n then n f64 values.
// <dir>/csr.bin: int64 rows, cols, nnz, then rows + 1 u32 indptr, nnz u32
// indices, nnz f64 values. Results: <dir>/out.bin as int64 n + n f64 (for
// csc: the indptr, indices and values of the CSC form, all as f64).
//
// The csc task also times Eigen's conversion of the same row-major sparse
// matrix to column-major storage (the peer) and prints
// "<quorvex seconds> <Eigen seconds> <largest relative difference>", the
// difference being 1 when the index arrays differ.
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_io.h"
#include "stats/compressed_sparse.h"
#include "stats/kernel_smooth.h"
#include "stats/loess.h"

using namespace quorvex;
using bench::now;
using bench::read_doubles;
using bench::write_doubles;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stats_core <sj|ksmooth|lowess|csc> <dir>\n");
        return 2;
    }
    const std::string task = argv[1];
    const std::string dir = argv[2];
    std::vector<double> out;
    double t0 = 0.0;
    if (task == "csc") {
        std::ifstream in(dir + "/csr.bin", std::ios::binary);
        std::int64_t head[3];
        in.read(reinterpret_cast<char*>(head), sizeof head);
        stats::SparseCompressedData2<double> m;
        m.shape = {static_cast<std::size_t>(head[0]), static_cast<std::size_t>(head[1])};
        m.indptr.resize(static_cast<std::size_t>(head[0]) + 1);
        m.indices.resize(static_cast<std::size_t>(head[2]));
        m.data.resize(static_cast<std::size_t>(head[2]));
        in.read(reinterpret_cast<char*>(m.indptr.data()), static_cast<std::streamsize>(m.indptr.size() * 4));
        in.read(reinterpret_cast<char*>(m.indices.data()), static_cast<std::streamsize>(m.indices.size() * 4));
        in.read(reinterpret_cast<char*>(m.data.data()), static_cast<std::streamsize>(m.data.size() * 8));
        t0 = now();
        const auto r = stats::csr_to_csc_parallel(m);
        const double t1 = now();
        if (!r.ok()) return 1;
        const auto& c = r.value();
        // the peer: Eigen's row-major to column-major conversion
        using RowMajor = Eigen::SparseMatrix<double, Eigen::RowMajor, std::int64_t>;
        using ColMajor = Eigen::SparseMatrix<double, Eigen::ColMajor, std::int64_t>;
        const std::vector<std::int64_t> outer(m.indptr.begin(), m.indptr.end());
        const std::vector<std::int64_t> inner(m.indices.begin(), m.indices.end());
        const Eigen::Map<const RowMajor> em(static_cast<std::int64_t>(head[0]), static_cast<std::int64_t>(head[1]),
                                            static_cast<std::int64_t>(head[2]), outer.data(), inner.data(),
                                            m.data.data());
        const double e0 = now();
        ColMajor ec = em;
        const double e1 = now();
        double diff = 0.0, scale = 0.0;
        bool same = ec.nonZeros() == static_cast<std::int64_t>(c.data.size());
        for (std::size_t k = 0; same && k < c.indptr.size(); ++k)
            same = ec.outerIndexPtr()[k] == static_cast<std::int64_t>(c.indptr[k]);
        for (std::size_t k = 0; same && k < c.indices.size(); ++k) {
            same = ec.innerIndexPtr()[k] == static_cast<std::int64_t>(c.indices[k]);
            diff = std::max(diff, std::fabs(ec.valuePtr()[k] - c.data[k]));
            scale = std::max(scale, std::fabs(ec.valuePtr()[k]));
        }
        out.assign(c.indptr.begin(), c.indptr.end());
        out.insert(out.end(), c.indices.begin(), c.indices.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        std::printf("%.4f %.4f %.3g\n", t1 - t0, e1 - e0, same ? (scale > 0 ? diff / scale : 0.0) : 1.0);
        write_doubles(dir + "/out.bin", out);
        return 0;
    }
    const auto x = read_doubles(dir + "/x.bin");
    if (task == "sj") {
        t0 = now();
        const auto r = stats::sheather_jones_bandwidth(x);
        if (!r.ok()) return 1;
        out = {r.value()};
    } else if (task == "ksmooth") {
        const auto y = read_doubles(dir + "/y.bin");
        const auto ev = read_doubles(dir + "/ev.bin");
        t0 = now();
        auto r = stats::kernel_smooth(x, y, ev, 0.5);
        if (!r.ok()) return 1;
        out = std::move(r.value().second);
    } else if (task == "lowess") {
        const auto y = read_doubles(dir + "/y.bin");
        t0 = now();
        out = stats::loess_smooth(x, y, 0.01);
    } else {
        return 2;
    }
    std::printf("%.4f\n", now() - t0);
    write_doubles(dir + "/out.bin", out);
    return 0;
}
