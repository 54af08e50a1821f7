// Driver of bench/stats_mixed_model.R: forms the sufficient statistics of the
// data the R script wrote and fits the random-intercept mixed model (REML,
// Satterthwaite df); prints "build_seconds,fit_seconds" on one line.
//
//   stats_mixed_model <dir>
//
// <dir>/y.bin, <dir>/g.bin (0-based labels as f64): int64 n then n f64.
// <dir>/x.bin: int64 n * p then the n x p design column-major, p = size / n.
// Result: <dir>/out.bin as int64 count, then beta, standard errors and df
// (p each), sigma^2 and tau^2.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_io.h"
#include "stats/mixed_model.h"
#include "stats/statistics_error.h"

using namespace quorvex;
using bench::now;
using bench::read_doubles;
using bench::write_doubles;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stats_mixed_model <dir>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto y = read_doubles(dir + "/y.bin");
    auto x_values = read_doubles(dir + "/x.bin");
    const auto g = read_doubles(dir + "/g.bin");
    const std::size_t n = y.size();
    if (n == 0 || x_values.size() % n != 0 || g.size() != n) return 2;
    const std::size_t p = x_values.size() / n;
    const auto x = core::DenseMatrix<double>::from_col_major(std::move(x_values), n, p);
    std::vector<std::size_t> groups(n);
    for (std::size_t i = 0; i < n; ++i) groups[i] = static_cast<std::size_t>(g[i]);

    const double t0 = now();
    const auto data = stats::mixed_model_data_from_raw(y, x, groups);
    const double t1 = now();
    if (!data.ok()) {
        std::fprintf(stderr, "%s\n", stats::statistics_error_display(data.error()).c_str());
        return 1;
    }
    const auto fit = stats::fit_mixed_model(data.value());
    const double t2 = now();
    if (!fit.ok()) {
        std::fprintf(stderr, "%s\n", stats::statistics_error_display(fit.error()).c_str());
        return 1;
    }
    const auto& f = fit.value();
    std::vector<double> out = f.coefficients;
    out.insert(out.end(), f.std_errors.begin(), f.std_errors.end());
    out.insert(out.end(), f.df.begin(), f.df.end());
    out.push_back(f.sigma2);
    out.push_back(f.tau2);
    write_doubles(dir + "/out.bin", out);
    std::printf("%.4f,%.4f\n", t1 - t0, t2 - t1);
    return 0;
}
