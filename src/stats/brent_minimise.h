// One-dimensional minimisation on an interval: golden-section search with
// parabolic interpolation (Brent's fmin).
#pragma once

#include <functional>

namespace quorvex::stats {

// The argument in [lower, upper] that minimises `objective`, to an absolute
// tolerance of about tol/3 plus 1.5e-8 relative. A non-finite parabola (an
// objective of +inf or NaN nearby) falls back to a golden-section step.
double brent_minimise(double lower, double upper, const std::function<double(double)>& objective, double tol);

}  // namespace quorvex::stats
