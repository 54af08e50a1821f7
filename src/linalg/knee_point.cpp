/*
 * Finds the knee of a sequence y by trying every break b from 1 to n-2 and scoring two
 * least-squares lines, one fitted to the head and one to the tail, by their summed absolute error.
 * The x values are the positions 0 .. n-1. prefix_fits computes all head fits in one pass with
 * running sums, and the same routine run on the reversed data gives the tail fits.
 */
#include "linalg/knee_point.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.h"

namespace quorvex::linalg {

namespace {

// Least-squares lines through the points 0 .. m (m = 1 .. n-1) of (x, y),
// with running sums in index order; `fallback` is the intercept of a
// degenerate fit.
template <class T>
void prefix_fits(const std::vector<T>& x, const std::vector<T>& y, T fallback, std::vector<T>& slope,
                 std::vector<T>& intercept) {
    const std::size_t n = x.size();
    const T eps = std::numeric_limits<T>::epsilon();
    T sx = T(0), sy = T(0), sxy = T(0), sxx = T(0);
    slope.assign(n - 1, T(0));
    intercept.assign(n - 1, T(0));
    for (std::size_t i = 0; i < n; ++i) {
        sx = sx + x[i];
        sy = sy + y[i];
        sxy = sxy + x[i] * y[i];
        sxx = sxx + x[i] * x[i];
        if (i == 0) continue;
        const T c = static_cast<T>(i + 1);
        // det is c·Σx² − (Σx)², which is near zero only when the x values nearly coincide. For x =
        // 0, 1 it is 2·1 − 1 = 1, which gives slope y1 − y0 and intercept y0.
        const T det = sxx * c - sx * sx;
        if (std::fabs(det) > eps) {
            slope[i - 1] = (c * sxy - sx * sy) / det;
            intercept[i - 1] = (sxx * sy - sx * sxy) / det;
        } else {
            // A degenerate fit becomes the flat line at the fallback value: y[0] for the head fits
            // and y[n-1] for the tail fits.
            slope[i - 1] = T(0);
            intercept[i - 1] = fallback;
        }
    }
}

}  // namespace

template <class T>
std::size_t find_knee_point(const std::vector<T>& y) {
    const std::size_t n = y.size();
    if (n < 3) core::fail("Cannot find knee point on vector of length < 3");
    std::vector<T> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<T>(i);

    std::vector<T> fs, fi, bs, bi;
    prefix_fits(x, y, y[0], fs, fi);
    const std::vector<T> xr(x.rbegin(), x.rend());
    const std::vector<T> yr(y.rbegin(), y.rend());
    prefix_fits(xr, yr, yr[0], bs, bi);
    // Reversing the tail fits puts them in break order, so index b-1 of both the forward and the
    // backward arrays is read for break b.
    std::reverse(bs.begin(), bs.end());
    std::reverse(bi.begin(), bi.end());

    // With three values, 1 is the only admissible break.
    if (n == 3) return 1;
    // Positions 0 and n-1 keep infinity and are never scanned.
    std::vector<T> err(n, std::numeric_limits<T>::infinity());
    for (std::size_t b = 1; b + 1 < n; ++b) {
        T e = T(0);
        for (std::size_t i = 0; i <= b; ++i) e = e + std::fabs(fs[b - 1] * x[i] + fi[b - 1] - y[i]);
        for (std::size_t i = b; i < n; ++i) e = e + std::fabs(bs[b - 1] * x[i] + bi[b - 1] - y[i]);
        err[b] = e;
    }
    std::size_t best_b = 1;
    T best = err[1];
    for (std::size_t b = 2; b + 1 < n; ++b) {
        // The strict comparison keeps the earliest break on ties.
        if (err[b] < best) {
            best_b = b;
            best = err[b];
        }
    }
    return best_b;
}

template std::size_t find_knee_point<float>(const std::vector<float>&);
template std::size_t find_knee_point<double>(const std::vector<double>&);

}  // namespace quorvex::linalg
