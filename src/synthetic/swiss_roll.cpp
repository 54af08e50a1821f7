/*
 * Generates Swiss-roll points through one shared fill routine used by both the plain and the
 * biased variant. Both consume the same draws per row. They differ only in an optional power
 * applied to u and in whether each t is recorded.
 */
#include "synthetic/swiss_roll.h"

#include <cmath>

#include "synthetic/synthetic_rng.h"

namespace quorvex::synthetic {

namespace {

constexpr double kThreeHalvesPi = 4.71238898038469;

// Fills `out` row by row; with `exponent` set, u is raised to it and every t
// is recorded in `t`.
void roll(std::size_t n, double noise, const double* exponent, std::uint64_t seed, core::DenseMatrix<double>& out,
          std::vector<double>* t_out) {
    auto rng = SyntheticRng::from_seed(seed);
    double* x = out.mutable_col(0);
    double* y = out.mutable_col(1);
    double* z = out.mutable_col(2);
    for (std::size_t i = 0; i < n; ++i) {
        double u = rng.unit_uniform();
        // The power transforms u after it is drawn and takes no draw itself, so the stream stays
        // aligned with the unbiased roll.
        if (exponent != nullptr) u = std::pow(u, *exponent);
        const double v = rng.unit_uniform();
        const double e1 = rng.uniform_range(-noise, noise);
        const double e2 = rng.uniform_range(-noise, noise);
        const double e3 = rng.uniform_range(-noise, noise);
        // t runs from 3 pi / 2 at u = 0 to just below 9 pi / 2. Example: u = 0.5 gives t = 3 pi,
        // about 9.42, so x is about -9.42 and z about 0 before noise.
        const double t = (2.0 * u + 1.0) * kThreeHalvesPi;
        x[i] = t * std::cos(t) + e1;
        y[i] = 21.0 * v + e2;
        z[i] = t * std::sin(t) + e3;
        // Skipped for the plain roll, which passes no list.
        if (t_out != nullptr) t_out->push_back(t);
    }
}

}  // namespace

core::DenseMatrix<double> make_swiss_roll(std::size_t n_samples, double noise, std::uint64_t seed) {
    core::DenseMatrix<double> out(n_samples, 3);
    roll(n_samples, noise, nullptr, seed, out, nullptr);
    return out;
}

BiasedSwissRoll make_biased_swiss_roll(std::size_t n_samples, double noise, double bias, std::uint64_t seed) {
    BiasedSwissRoll result{core::DenseMatrix<double>(n_samples, 3), {}};
    // Reserved because roll appends one t per row.
    result.t.reserve(n_samples);
    // bias 0 gives pow(u, 1), which is exactly u.
    const double exponent = bias + 1.0;
    roll(n_samples, noise, &exponent, seed, result.data, &result.t);
    return result;
}

}  // namespace quorvex::synthetic
