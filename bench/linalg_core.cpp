// Driver of bench/linalg_core.R: runs one numeric-core task of quorvex (or
// Eigen's sparse product) on the data the R script wrote, and prints
// "seconds,peak_mb,quality" on one line.
//
//   linalg_core <task> <dir>    task: lanczos | restarted | spectral | rsvd | matmul | eigen_matmul
//
// <dir>/graph.bin: int32 n, int32 nnz, then nnz int32 rows, nnz int32 cols,
// nnz f64 weights (a symmetric adjacency matrix W, 0-based).
// <dir>/dense.bin: int32 nrow, int32 ncol, then nrow * ncol f64 column-major.
#define EIGEN_DONT_PARALLELIZE
#include <Eigen/Sparse>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_io.h"
#include "embed/spectral_embedding.h"
#include "linalg/extreme_eigenpairs.h"
#include "linalg/lanczos.h"
#include "linalg/restarted_lanczos.h"
#include "linalg/randomised_svd.h"
#include "linalg/row_ops.h"
#include "linalg/sparse_matrix.h"
#include "linalg/sparse_product.h"

using namespace quorvex;
using bench::now;
using bench::peak_mb;
using bench::read_graph;
using bench::read_vec;
using namespace quorvex::linalg;

namespace {

// Sums each row's stored weights: for row i, the entries from indptr[i] up to indptr[i + 1]. A row
// with no stored entries gets degree 0.
std::vector<double> degrees(const CompressedSparseMatrix<double>& w) {
    std::vector<double> d(w.nrow, 0.0);
    for (std::size_t i = 0; i < w.nrow; ++i)
        for (std::size_t p = w.indptr[i]; p < w.indptr[i + 1]; ++p) d[i] += w.data[p];
    return d;
}

// L = I - D^-1/2 W D^-1/2 (W has no diagonal).
CompressedSparseMatrix<double> normalised_laplacian(const CompressedSparseMatrix<double>& w) {
    const auto d = degrees(w);
    CooMatrix<double> coo;
    coo.n = w.nrow;
    // Builds the Laplacian row by row in COO form. The unit diagonal is slotted in just before the
    // first column greater than i, so each row keeps w's column order. For example, row 2 with
    // columns {0, 5} emits (2,0), (2,2) = 1, (2,5).
    for (std::size_t i = 0; i < w.nrow; ++i) {
        bool diag = false;
        for (std::size_t p = w.indptr[i]; p < w.indptr[i + 1]; ++p) {
            const std::size_t j = w.indices[p];
            if (!diag && j > i) {
                coo.rows.push_back(i);
                coo.cols.push_back(i);
                coo.values.push_back(1.0);
                diag = true;
            }
            coo.rows.push_back(i);
            coo.cols.push_back(j);
            // Scales each off-diagonal entry by both endpoint degrees. For example, w = 2 with
            // d[i] = 4 and d[j] = 1 gives -2 / sqrt(4) = -1.
            coo.values.push_back(-w.data[p] / std::sqrt(d[i] * d[j]));
        }
        // Rows whose columns all lie below i, or rows with no entries, never reach the insertion
        // above. For example, row 5 with columns {1, 3} gets its diagonal 1 appended last.
        if (!diag) {
            coo.rows.push_back(i);
            coo.cols.push_back(i);
            coo.values.push_back(1.0);
        }
    }
    return coo_to_csr(coo);
}

// Returns the largest Euclidean norm of A v - lambda v over all Ritz pairs. Column q of p.rows is
// copied into v, multiplied by A into av, and compared with p.values[q] times v.
double residual(const CompressedSparseMatrix<double>& a, const RitzPairs& p) {
    double worst = 0.0;
    std::vector<double> v(a.nrow), av(a.nrow);
    for (std::size_t q = 0; q < p.values.size(); ++q) {
        for (std::size_t i = 0; i < a.nrow; ++i) v[i] = p.rows[i][q];
        csr_matvec_rows(a, v, 0, av.data(), a.nrow);
        double s = 0.0;
        for (std::size_t i = 0; i < a.nrow; ++i) s += std::pow(av[i] - p.values[q] * v[i], 2);
        worst = std::max(worst, std::sqrt(s));
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: linalg_core <task> <dir>\n");
        return 2;
    }
    const std::string task = argv[1], dir = argv[2];
    double t0 = 0, t1 = 0, quality = 0;
    // The rsvd task needs only dense.bin and returns before the graph is read. It times a rank-2
    // randomised SVD with seed 42 on the column-major data and prints both leading singular
    // values.
    if (task == "rsvd") {
        std::ifstream in(dir + "/dense.bin", std::ios::binary);
        const auto head = read_vec<std::int32_t>(in, 2);
        const auto nr = static_cast<std::size_t>(head[0]), nc = static_cast<std::size_t>(head[1]);
        auto m = core::DenseMatrix<double>::from_col_major(read_vec<double>(in, nr * nc), nr, nc);
        t0 = now();
        const auto f = randomised_svd(m, 2, 42).value();
        t1 = now();
        quality = f.singular_values[0];
        std::printf("%.4f,%.1f,%.6f,%.6f\n", t1 - t0, peak_mb(), f.singular_values[0], f.singular_values[1]);
        return 0;
    }
    // Every remaining task starts from the same W in CSR form.
    const auto w = coo_to_csr(read_graph(dir));
    if (task == "lanczos") {
        const auto l = normalised_laplacian(w);
        t0 = now();
        // Only the Lanczos run and the extraction of 3 Ritz pairs are timed. The residual check at
        // 245 runs after t1, so it adds nothing to the reported seconds.
        const auto res = run_lanczos(l, 3, 42).value();
        const auto pairs = ritz_pairs(res, 3, false).value();
        t1 = now();
        quality = residual(l, pairs);
        std::printf("%.4f,%.1f,%.3g,%.6g,%.6g,%.6g\n", t1 - t0, peak_mb(), quality, pairs.values[0], pairs.values[1],
                    pairs.values[2]);
        return 0;
    }
    if (task == "restarted") {
        // The restarted solver as the spectral start uses it (3 smallest
        // pairs, 130-vector basis, residual target 1e-6).
        const auto l = normalised_laplacian(w);
        // Besides the residual and the pair count, the printed line reports the matrix products
        // used, whether the solver converged and the three eigenvalues.
        RestartedLanczosParams params;
        params.wanted = 3;
        params.which = SpectrumEnd::Smallest;
        params.krylov_pairs = 25;
        params.residual_target = 1e-6;
        params.max_products = 20000;
        params.seed = 42;
        t0 = now();
        const auto r = restarted_lanczos(l, params).value();
        t1 = now();
        std::printf("%.4f,%.1f,%.3g,%zu,%d,%.8g,%.8g,%.8g\n", t1 - t0, peak_mb(), r.largest_residual, r.products,
                    r.converged ? 1 : 0, r.values[0], r.values[1], r.values[2]);
        return 0;
    }
    if (task == "spectral") {
        // The spectral start's set-up (2-D start: the 3 smallest pairs of
        // M = -D^-1/2 W D^-1/2) on the whole graph.
        const auto l = normalised_laplacian(w);
        // Subtracting 1 from each diagonal entry turns L = I - D^-1/2 W D^-1/2 into M. Every
        // eigenvalue of M is that of L minus 1, so the printout adds 1 back. For example, L's
        // eigenvalue 0 appears in M as -1 and is printed as 0.
        CompressedSparseMatrix<double> m = l;
        for (std::size_t i = 0; i < m.nrow; ++i)
            for (std::size_t q = m.indptr[i]; q < m.indptr[i + 1]; ++q)
                if (m.indices[q] == i) m.data[q] -= 1.0;
        const auto setup = embed::spectral_eigen_setup(m.nrow, 2, 42);
        t0 = now();
        const auto out = extreme_eigenpairs(m, setup).value();
        t1 = now();
        const auto& r = out.pairs;
        // The printout also reports which solution road extreme_eigenpairs took, as an int, and
        // the size of its factor.
        std::printf("%.4f,%.1f,%.3g,%zu,%d,%d,%zu,%.8g,%.8g,%.8g\n", t1 - t0, peak_mb(), r.largest_residual, r.products,
                    r.converged ? 1 : 0, static_cast<int>(out.road), out.factor_entries, r.values[0] + 1.0,
                    r.values[1] + 1.0, r.values[2] + 1.0);
        return 0;
    }
    // Both matmul tasks square the row-normalised W. If normalisation fails, the program exits
    // with 1.
    auto p = w;
    if (!normalise_rows(p).ok()) return 1;
    if (task == "matmul") {
        t0 = now();
        const auto pp = sparse_matmul(p, p).value();
        t1 = now();
        std::printf("%.4f,%.1f,%zu\n", t1 - t0, peak_mb(), pp.nnz());
    } else if (task == "eigen_matmul") {
        // Copies the same P into an Eigen row-major matrix through triplets. Column indices are
        // narrowed to int, and this set-up stays outside the timed span.
        std::vector<Eigen::Triplet<double>> trip;
        for (std::size_t i = 0; i < p.nrow; ++i)
            for (std::size_t q = p.indptr[i]; q < p.indptr[i + 1]; ++q)
                trip.emplace_back(static_cast<int>(i), static_cast<int>(p.indices[q]), p.data[q]);
        Eigen::SparseMatrix<double, Eigen::RowMajor> e(static_cast<int>(p.nrow), static_cast<int>(p.ncol));
        e.setFromTriplets(trip.begin(), trip.end());
        t0 = now();
        // Only Eigen's product is timed, so the result compares with the quorvex timing at 290.
        Eigen::SparseMatrix<double, Eigen::RowMajor> ee = e * e;
        t1 = now();
        std::printf("%.4f,%.1f,%ld\n", t1 - t0, peak_mb(), static_cast<long>(ee.nonZeros()));
    } else {
        // An unrecognised task is reported only after graph.bin has been read and normalised, and
        // the program exits with 2.
        std::fprintf(stderr, "unknown task %s\n", task.c_str());
        return 2;
    }
    return 0;
}
