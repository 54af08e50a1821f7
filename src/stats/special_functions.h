// Special functions of the statistics library. Evaluation never throws:
// arguments outside a function's domain give NaN.
#pragma once

namespace quorvex::stats {

// ln |Γ(a)|.
double ln_gamma(double a);

// ψ(x), the logarithmic derivative of Γ.
double digamma(double x);

// The regularised incomplete beta function I_x(a, b).
double incomplete_beta(double x, double a, double b);

// The inverse of the complementary error function, z with erfc(z) = p.
double erfc_inv(double p);

// P(X ≤ k) for X ~ Poisson(lambda).
double poisson_cdf(double k, double lambda);

// Q(a, x) = Γ(a, x) / Γ(a), the regularised upper incomplete gamma function.
double gamma_q(double a, double x);

}  // namespace quorvex::stats
