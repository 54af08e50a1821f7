/*
 * Minimises a one-dimensional function on [lower, upper] by Brent's method. It keeps a bracket [a,
 * b], the best point x, the second-best w and the previous second-best v, with their values. Each
 * round tries the parabola through x, w and v and otherwise takes a golden-section step into the
 * larger side.
 */
#include "stats/brent_minimise.h"

#include <cmath>

namespace quorvex::stats {

double brent_minimise(double lower, double upper, const std::function<double(double)>& objective, double tol) {
    constexpr double c = 0.38196601125010515;       // (3 - sqrt(5)) / 2
    constexpr double sqrt_eps = 1.4901161193847656e-8;
    // a safeguard only: the search ends long before on any finite tolerance
    constexpr int max_rounds = 10000;

    double a = lower, b = upper;
    // The first probe is at the golden-section point, e.g. 0.382 on [0, 1].
    double x = a + c * (b - a);
    double w = x, v = x;
    double d = 0.0, e = 0.0;
    double fx = objective(x);
    double fw = fx, fv = fx;
    const double tol3 = tol / 3.0;

    for (int round = 0; round < max_rounds; ++round) {
        const double m = (a + b) * 0.5;
        const double tol1 = sqrt_eps * std::fabs(x) + tol3;
        const double t2 = tol1 * 2.0;
        // Stops once the bracket lies within about 2 * tol1 of x.
        if (std::fabs(x - m) <= t2 - (b - a) * 0.5) break;

        double p = 0.0, q = 0.0, r = 0.0;
        // A parabola is tried only if the step before last moved more than tol1; r keeps that step
        // for the acceptance test.
        if (std::fabs(e) > tol1) {
            r = (x - w) * (fx - fv);
            q = (x - v) * (fx - fw);
            p = (x - v) * q - (x - w) * r;
            q = (q - r) * 2.0;
            if (q > 0.0)
                p = -p;
            else
                q = -q;
            r = e;
            e = d;
        }
        // The parabolic step is accepted only if it is finite, shorter than half the step before
        // last and inside (a, b).
        const bool parabola_ok = std::isfinite(p) && std::isfinite(q) && std::fabs(p) < std::fabs(q * 0.5 * r) &&
                                 p > q * (a - x) && p < q * (b - x);
        double u;
        if (!parabola_ok) {
            e = (x < m) ? b - x : a - x;
            d = c * e;
        } else {
            d = p / q;
            u = x + d;
            // A point within t2 of an end is replaced by a tol1 step towards the midpoint.
            if (u - a < t2 || b - u < t2) d = (x < m) ? tol1 : -tol1;
        }
        // No evaluation is closer than tol1 to x, so the same point is never probed twice.
        if (std::fabs(d) >= tol1)
            u = x + d;
        else if (d > 0.0)
            u = x + tol1;
        else
            u = x - tol1;
        const double fu = objective(u);

        if (fu <= fx) {
            if (u < x)
                b = x;
            else
                a = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            if (u < x)
                a = u;
            else
                b = u;
            // w and v track the two best points other than x, which the next parabola needs.
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
    }
    return x;
}

}  // namespace quorvex::stats
