// The one file that includes Boost.Math. Its policy turns every error into a
// quiet NaN (or the limiting value) instead of an exception.
#include "stats/special_functions.h"

#include <cmath>
#include <limits>

#include <boost/math/distributions/poisson.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

namespace quorvex::stats {

namespace {

namespace bm = boost::math;
using QuietPolicy = bm::policies::policy<
    bm::policies::domain_error<bm::policies::ignore_error>, bm::policies::pole_error<bm::policies::ignore_error>,
    bm::policies::overflow_error<bm::policies::ignore_error>,
    bm::policies::underflow_error<bm::policies::ignore_error>,
    bm::policies::denorm_error<bm::policies::ignore_error>,
    bm::policies::evaluation_error<bm::policies::ignore_error>,
    bm::policies::rounding_error<bm::policies::ignore_error>,
    bm::policies::indeterminate_result_error<bm::policies::ignore_error>,
    bm::policies::promote_double<false>>;

// Returned for rejected arguments before Boost is called.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

double ln_gamma(double a) {
    // NaN is caught here so it maps to NaN without relying on the policy.
    if (std::isnan(a)) return kNaN;
    return bm::lgamma(a, QuietPolicy());
}

double digamma(double x) {
    if (std::isnan(x)) return kNaN;
    return bm::digamma(x, QuietPolicy());
}

double incomplete_beta(double x, double a, double b) {
    // Shapes must be strictly positive; an x outside [0, 1] is clamped to 0 or 1 instead of giving
    // NaN.
    if (std::isnan(x) || std::isnan(a) || std::isnan(b) || !(a > 0) || !(b > 0)) return kNaN;
    if (x <= 0) return 0.0;
    if (x >= 1) return 1.0;
    return bm::ibeta(a, b, x, QuietPolicy());
}

double erfc_inv(double p) {
    if (std::isnan(p) || p < 0 || p > 2) return kNaN;
    // The endpoints map to infinities, since erfc tends to 0 at +∞ and to 2 at -∞.
    if (p == 0) return std::numeric_limits<double>::infinity();
    if (p == 2) return -std::numeric_limits<double>::infinity();
    return bm::erfc_inv(p, QuietPolicy());
}

double poisson_cdf(double k, double lambda) {
    if (std::isnan(k) || std::isnan(lambda) || !(lambda > 0) || k < 0) return kNaN;
    // k is floored, so k = 2.7 gives P(X ≤ 2); lambda must be strictly positive.
    return bm::cdf(bm::poisson_distribution<double, QuietPolicy>(lambda), std::floor(k));
}

double gamma_q(double a, double x) {
    // a must be positive and x non-negative; a NaN in either gives NaN.
    if (std::isnan(a) || std::isnan(x) || !(a > 0) || x < 0) return kNaN;
    return bm::gamma_q(a, x, QuietPolicy());
}

}  // namespace quorvex::stats
