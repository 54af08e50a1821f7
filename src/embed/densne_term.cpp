/*
 * Computes the den-SNE density term in two stages per active epoch. densne_density_pass walks each
 * row of the compact affinities once. That walk gives each point's attraction, scaled by the
 * exaggeration, and fills s1 and s2 in the scratch; these become layout log radii and correlation
 * statistics against the input radii, which yield the coefficients. densne_gradient then reads
 * those scratch vectors and coefficients for one point at a time. It therefore needs a successful
 * pass in the same epoch, on the same positions, before it is called.
 */
#include "embed/densne_term.h"

#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "embed/density_term.h"

namespace quorvex::embed {

namespace {

template <class T>
T exp_neg(T r) {
    // The exponential is taken in double and narrowed back to T, so a float radius still gets e^-r
    // at double precision.
    return static_cast<T>(std::exp(-static_cast<double>(r)));
}

template <class T>
T floored(T v) {
    // Clamps to T's machine epsilon, so a point with no neighbours (s2 = 0) gives 1 / eps rather
    // than a division by zero; a NaN fails the comparison and also becomes eps.
    const T eps = std::numeric_limits<T>::epsilon();
    return v > eps ? v : eps;
}

}  // namespace

template <class T>
DensneScratch<T> densne_scratch_new(std::size_t n) {
    // Each vector starts as n zeros; the pass then writes s1 and s2 for every row.
    DensneScratch<T> s;
    s.s1.assign(n, T(0));
    s.s2.assign(n, T(0));
    s.r_e.assign(n, T(0));
    return s;
}

template <class T>
std::optional<DensneCoefficients<T>> densne_density_pass(const std::vector<T>& positions,
                                                         const graph::CompactRows<T>& affinities, T exaggeration,
                                                         const graph::LocalRadii<T>& radii, DensneScratch<T>& scratch,
                                                         std::vector<T>& attraction) {
    // n comes from the affinity rows; positions and attraction are indexed as 2 * i and 2 * j
    // without checks, so both must hold 2n values.
    const std::size_t n = affinities.n_rows();
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            // Each iteration writes only point i's slots of attraction and scratch, so the
            // parallel iterations never write the same element.
            const T xi = positions[2 * i], yi = positions[2 * i + 1];
            T ax = T(0), ay = T(0), s1 = T(0), s2 = T(0);
            for (std::size_t k = affinities.offsets[i]; k < affinities.offsets[i + 1]; ++k) {
                const std::size_t j = affinities.cols[k];
                const T p = affinities.values[k];
                const T dx = xi - positions[2 * j], dy = yi - positions[2 * j + 1];
                const T d2 = dx * dx + dy * dy;
                // Student-t kernel; for example d2 = 3 gives q = 0.25, adding 0.75 to s1 and 0.25
                // to s2.
                const T q = T(1) / (T(1) + d2);
                const T f = p * exaggeration * q;
                ax += f * dx;
                ay += f * dy;
                s1 += d2 * q;
                s2 += q;
            }
            attraction[2 * i] = ax;
            attraction[2 * i + 1] = ay;
            scratch.s1[i] = s1;
            scratch.s2[i] = s2;
        },
        256);
    // The layout log radii are derived from s1 and s2 into r_e before the statistics read them.
    graph::log_radii(scratch.r_e, scratch.s1, scratch.s2);
    const RadiiCorrelation<T> stats = radii_correlation_stats(scratch.r_e, radii.radii, radii.var_shift);
    const T sd = stats.std;
    // The negated test also rejects a NaN deviation.
    if (!(std::isfinite(sd) && sd > T(0))) return std::nullopt;
    DensneCoefficients<T> c;
    c.a = T(1) / sd;
    // For example sd = 2 and cov = 1 give a = 0.5 and b = 0.125.
    c.b = stats.cov / (sd * sd * sd);
    c.c = stats.mean;
    // With n of 0 or 1 the divisor is 1, so w is lambda itself.
    c.w = radii.lambda / static_cast<T>(n > 1 ? n - 1 : 1);
    return c;
}

template <class T>
std::array<T, 2> densne_gradient(std::size_t i, const graph::CompactRows<T>& affinities,
                                 const std::vector<T>& positions, const std::vector<T>& radii,
                                 const DensneScratch<T>& scratch, const DensneCoefficients<T>& co) {
    const T gi = radii[i] * co.a - (scratch.r_e[i] - co.c) * co.b;
    // ki depends only on i, so it is computed once outside the neighbour loop.
    const T ki = (T(1) / floored(scratch.s2[i])) * (exp_neg(scratch.r_e[i]) + T(1));
    const T xi = positions[2 * i], yi = positions[2 * i + 1];
    T sx = T(0), sy = T(0);
    for (std::size_t k = affinities.offsets[i]; k < affinities.offsets[i + 1]; ++k) {
        const std::size_t j = affinities.cols[k];
        const T dx = xi - positions[2 * j], dy = yi - positions[2 * j + 1];
        // q is recomputed from the current positions, so it matches the pass only while the
        // positions are unchanged.
        const T q = T(1) / (T(1) + dx * dx + dy * dy);
        const T q2 = q * q;
        const T gj = radii[j] * co.a - (scratch.r_e[j] - co.c) * co.b;
        const T t = gj * ((q2 / floored(scratch.s2[j])) * (exp_neg(scratch.r_e[j]) + T(1))) + (ki * q2) * gi;
        sx += t * dx;
        sy += t * dy;
    }
    return {co.w * sx, co.w * sy};
}

// The templates are defined only in this file, so these instantiations are the only types the
// header's declarations can be used with.
#define QV_INSTANTIATE(T)                                                                                        \
    template DensneScratch<T> densne_scratch_new<T>(std::size_t);                                               \
    template std::optional<DensneCoefficients<T>> densne_density_pass<T>(                                        \
        const std::vector<T>&, const graph::CompactRows<T>&, T, const graph::LocalRadii<T>&, DensneScratch<T>&, \
        std::vector<T>&);                                                                                        \
    template std::array<T, 2> densne_gradient<T>(std::size_t, const graph::CompactRows<T>&,                      \
                                                 const std::vector<T>&, const std::vector<T>&,                   \
                                                 const DensneScratch<T>&, const DensneCoefficients<T>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::embed
