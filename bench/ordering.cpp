// Driver of bench/ordering.R: the sparse LDL^T of the spectral start's
// shift-and-invert road (fill-reducing ordering, symbolic count, numeric
// factor, and the mean of 20 solves after a first) on one graph, timed
// stage by stage. Prints
// "analyse_s,factorise_s,solve_s,factor_entries,relative_residual,peak_mb"
// on one line; "refused" in place of the figures when the factor would
// outgrow its bound.
//
//   ordering hub <n> <hub> [<v>]   a chain of n vertices, vertex v (default
//                            1) also joined to the last <hub> vertices
//   ordering graph <dir>     <dir>/graph.bin in the layout of
//                            bench/linalg_core.cpp (a symmetric W, 0-based)
//
// The matrix is the spectral start's: A = -D^-1/2 W D^-1/2, factored as
// A + (1 + 1e-3) I.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_io.h"
#include "linalg/bounded_ldlt.h"
#include "linalg/lanczos.h"
#include "linalg/sparse_matrix.h"

using namespace quorvex;
using namespace quorvex::linalg;
using bench::now;
using bench::peak_mb;
using bench::read_graph;

namespace {

void link(CooMatrix<double>& g, std::size_t i, std::size_t j) {
    g.rows.insert(g.rows.end(), {i, j});
    g.cols.insert(g.cols.end(), {j, i});
    g.values.insert(g.values.end(), {1.0, 1.0});
}

CooMatrix<double> hub_graph(std::size_t n, std::size_t hub, std::size_t v) {
    CooMatrix<double> g;
    g.n = n;
    for (std::size_t i = 0; i + 1 < n; ++i) link(g, i, i + 1);
    for (std::size_t j = n - hub; j < n; ++j) link(g, v, j);
    return g;
}

CompressedSparseMatrix<double> normalised(CooMatrix<double> w) {
    std::vector<double> degree(w.n, 0.0);
    for (std::size_t e = 0; e < w.rows.size(); ++e) degree[w.rows[e]] += w.values[e];
    for (std::size_t e = 0; e < w.rows.size(); ++e)
        w.values[e] = -w.values[e] / std::sqrt(degree[w.rows[e]] * degree[w.cols[e]]);
    return coo_to_csr(w);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ordering hub <n> <hub> [<v>] | ordering graph <dir>\n");
        return 2;
    }
    const std::string task = argv[1];
    CompressedSparseMatrix<double> a;
    if (task == "hub" && (argc == 4 || argc == 5)) {
        a = normalised(hub_graph(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10),
                                 argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1));
    } else if (task == "graph") {
        a = normalised(read_graph(argv[2]));
    } else {
        std::fprintf(stderr, "unknown task %s\n", task.c_str());
        return 2;
    }
    const std::size_t n = a.nrow;
    const double shift = 1.001;
    BoundedLdlt factor;
    const double t0 = now();
    const bool fits = factor.analyse(a, 1.0, 48 * n);  // the spectral start's bound
    const double t1 = now();
    if (!fits) {
        std::printf("refused,%.4f,%.1f\n", t1 - t0, peak_mb());
        return 0;
    }
    if (!factor.factorise(shift)) {
        std::printf("no factor,%.4f,%.1f\n", t1 - t0, peak_mb());
        return 0;
    }
    const double t2 = now();
    // the eigensolver runs solves by the dozen: the mean of 20 after the first
    std::vector<double> x(n), y(n), ay(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(static_cast<double>(i));
    factor.solve(x, y);
    const double t_first = now();
    constexpr int kSolves = 20;
    for (int r = 0; r < kSolves; ++r) factor.solve(x, y);
    const double t3 = t2 + (now() - t_first) / kSolves;
    csr_matvec(a, y, ay);
    double rr = 0.0, xx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = ay[i] + shift * y[i] - x[i];
        rr += r * r;
        xx += x[i] * x[i];
    }
    std::printf("%.4f,%.4f,%.4f,%zu,%.3g,%.1f\n", t1 - t0, t2 - t1, t3 - t2, factor.factor_entries(),
                std::sqrt(rr / xx), peak_mb());
    return 0;
}
