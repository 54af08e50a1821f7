/*
 * Calibrates, per point, a distance offset rho and a kernel scale sigma from its neighbour
 * distances. smooth_knn_parallel fixes the target ln(k) and the tolerance once, then hands rows in
 * chunks of 256 to smooth_knn_row. That routine first interpolates rho, then bisects sigma over
 * the offset distances held in a scratch vector shared by the chunk's rows. Each row writes only
 * its own output slots.
 */
#include "graph/smooth_knn.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.h"

namespace quorvex::graph {

namespace {

// floor(c) as an index, saturating (c >= 0 here, NaN gives 0).
std::size_t floor_index(double c) {
    if (!(c > 0.0)) return 0;
    // Casting a double beyond size_t's range is undefined, so such values saturate here; the
    // caller then clamps the index to the row's last position.
    if (c >= 18446744073709551615.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(c);
}

}  // namespace

template <class T>
void smooth_knn_row(const std::vector<T>& row, std::vector<T>& scratch, T local_connectivity, double target,
                    double tolerance, std::size_t n_iter, T& sigma_out, T& rho_out) {
    const std::size_t m = row.size();
    T rho = T(0);
    if (m > 0 && local_connectivity > T(0)) {
        // rho sits at position c = max(local_connectivity - 1, 0): for 1.5, i = 0 and f = 0.5, so
        // rho = 0.5 row[0] + 0.5 row[1]; a position past the end takes the last entry.
        const T c = std::fmax(local_connectivity - T(1), T(0));
        const T fl = std::floor(c);
        const std::size_t i = std::min(floor_index(static_cast<double>(fl)), m - 1);
        const T f = c - fl;
        if (f > T(0) && i + 1 < m)
            rho = f * row[i + 1] + (T(1) - f) * row[i];
        else
            rho = row[i];
    }

    scratch.clear();
    for (const T d : row) scratch.push_back(std::fmax(d - rho, T(0)));

    const T marker = std::numeric_limits<T>::max();
    // The largest T means there is no upper bound yet: until some sigma overshoots, sigma doubles
    // instead of halving towards hi.
    T sigma = T(1), lo = T(0), hi = marker;
    for (std::size_t it = 0; it < n_iter; ++it) {
        const T inv = T(1) / sigma;
        T s = T(0);
        for (const T r : scratch) s += std::exp(-r * inv);
        const double sd = static_cast<double>(s);
        // s grows with sigma, so a sum above the target lowers sigma and one below raises it; with
        // n_iter 0, sigma stays 1.
        if (std::fabs(sd - target) < tolerance) break;
        if (sd > target) {
            hi = sigma;
            sigma = (lo + hi) / T(2);
        } else {
            lo = sigma;
            if (hi == marker)
                sigma = sigma * T(2);
            else
                sigma = (lo + hi) / T(2);
        }
    }
    sigma_out = sigma;
    rho_out = rho;
}

template <class T>
SmoothKnn<T> smooth_knn_parallel(const std::vector<std::vector<T>>& distances, std::size_t k, T local_connectivity,
                                 T bandwidth, std::size_t n_iter) {
    const std::size_t n = distances.size();
    const double target = std::log(static_cast<double>(k));
    const double tolerance = static_cast<double>(bandwidth);
    std::size_t longest = 0;
    for (const auto& row : distances) longest = std::max(longest, row.size());

    SmoothKnn<T> out;
    out.sigmas.assign(n, T(0));
    out.rhos.assign(n, T(0));
    core::parallel_chunks(n, 256, [&](std::size_t, std::size_t lo, std::size_t hi) {
        std::vector<T> scratch;
        // Reserved once per chunk, so the push_back loop never reallocates for any row.
        scratch.reserve(longest);
        for (std::size_t i = lo; i < hi; ++i)
            smooth_knn_row(distances[i], scratch, local_connectivity, target, tolerance, n_iter, out.sigmas[i],
                           out.rhos[i]);
    });
    return out;
}

template void smooth_knn_row<float>(const std::vector<float>&, std::vector<float>&, float, double, double,
                                    std::size_t, float&, float&);
template void smooth_knn_row<double>(const std::vector<double>&, std::vector<double>&, double, double, double,
                                     std::size_t, double&, double&);
template SmoothKnn<float> smooth_knn_parallel<float>(const std::vector<std::vector<float>>&, std::size_t, float, float,
                                                     std::size_t);
template SmoothKnn<double> smooth_knn_parallel<double>(const std::vector<std::vector<double>>&, std::size_t, double,
                                                       double, std::size_t);

}  // namespace quorvex::graph
