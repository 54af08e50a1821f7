/*
 * Fits the curve parameters a and b and fills the UMAP optimiser settings, taking a default for
 * every setting not given. fit_ab_curve samples a target curve on a fixed grid and runs a fixed
 * number of plain gradient-descent passes on the squared error of 1 / (1 + a x^(2b)) against it.
 * umap_optimiser_params_new calls the fit once and stores a and b beside the defaulted values.
 */
#include "embed/optimiser_params.h"

#include <cmath>

namespace quorvex::embed {

template <class T>
std::pair<T, T> fit_ab_curve(T min_dist, T spread) {
    constexpr std::size_t kPoints = 300;
    // Dividing by 299 makes the last of the 300 points land exactly on 3 spread; with spread 1 the
    // step is about 0.01003.
    const T step = T(3) * spread / T(299);
    std::vector<T> x(kPoints), y(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
        x[i] = static_cast<T>(i) * step;
        // The target is 1 up to min_dist, then decays with scale spread: with min_dist 0.1 and
        // spread 1, x = 0.6 gives exp(-0.5), about 0.607.
        y[i] = min_dist > x[i] ? T(1) : std::exp(-(x[i] - min_dist) / spread);
    }
    T a = T(1), b = T(1);
    for (int pass = 0; pass < 300; ++pass) {
        T ga = T(0), gb = T(0);
        for (std::size_t i = 0; i < kPoints; ++i) {
            // Grid points at x = 0 are skipped because log(0) in gb would be minus infinity; the
            // negated test also skips NaN points.
            if (!(x[i] > T(0))) continue;
            // With p = x^(2b) and r the residual, these are the derivatives of r²/2: d/da of 1/j
            // is -p/j², and d/db is -2 a p ln x / j², because dp/db = 2 p ln x.
            const T p = std::pow(x[i], T(2) * b);
            const T j = a * p + T(1);
            const T r = T(1) / j - y[i];
            const T j2 = j * j;
            ga += -r * p / j2;
            gb += -r * T(2) * a * p * std::log(x[i]) / j2;
        }
        // A unit step on the mean gradient; the divisor stays 300 even though skipped points added
        // nothing.
        a = a - ga / T(kPoints);
        b = b - gb / T(kPoints);
        // Both parameters are clamped after every pass, a to [0.001, 10] and b to [0.1, 2], so no
        // single step can carry them out of these ranges.
        a = std::fmin(std::fmax(a, T(0.001)), T(10));
        b = std::fmin(std::fmax(b, T(0.1)), T(2));
    }
    return {a, b};
}

template <class T>
UmapOptimiserParams<T> umap_optimiser_params_new(T min_dist, T spread, std::optional<T> lr, std::optional<T> gamma,
                                                 std::optional<std::size_t> n_epochs,
                                                 std::optional<std::size_t> neg_sample_rate, std::optional<T> beta1,
                                                 std::optional<T> beta2, std::optional<T> eps) {
    // min_dist feeds the fit and is also stored; spread only shapes a and b and is not kept.
    const auto [a, b] = fit_ab_curve(min_dist, spread);
    UmapOptimiserParams<T> p;
    p.a = a;
    p.b = b;
    p.lr = lr.value_or(T(1));
    p.gamma = gamma.value_or(T(1));
    p.n_epochs = n_epochs.value_or(500);
    p.neg_sample_rate = neg_sample_rate.value_or(5);
    p.min_dist = min_dist;
    p.beta1 = beta1.value_or(T(0.5));
    p.beta2 = beta2.value_or(T(0.9));
    p.eps = eps.value_or(T(1e-7));
    return p;
}

// The templates are defined here, so only float and double can be linked against.
template std::pair<float, float> fit_ab_curve<float>(float, float);
template std::pair<double, double> fit_ab_curve<double>(double, double);
template UmapOptimiserParams<float> umap_optimiser_params_new<float>(float, float, std::optional<float>,
                                                                     std::optional<float>, std::optional<std::size_t>,
                                                                     std::optional<std::size_t>, std::optional<float>,
                                                                     std::optional<float>, std::optional<float>);
template UmapOptimiserParams<double> umap_optimiser_params_new<double>(
    double, double, std::optional<double>, std::optional<double>, std::optional<std::size_t>,
    std::optional<std::size_t>, std::optional<double>, std::optional<double>, std::optional<double>);

}  // namespace quorvex::embed
