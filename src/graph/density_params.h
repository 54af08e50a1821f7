// Settings of the density-preserving term of densMAP and den-SNE.
#pragma once

#include <optional>

namespace quorvex::graph {

template <class T>
struct DensityParams {
    T lambda = T(2);      // weight of the term; 0 switches it off
    T frac = T(0.3);      // share of the epochs, counted from the end, with the term active
    T var_shift = T(0.1); // added to the variance of the embedding radii
};

template <class T>
DensityParams<T> density_params_new(std::optional<T> lambda, std::optional<T> frac, std::optional<T> var_shift) {
    DensityParams<T> p;
    p.lambda = lambda.value_or(T(2));
    p.frac = frac.value_or(T(0.3));
    p.var_shift = var_shift.value_or(T(0.1));
    return p;
}

}  // namespace quorvex::graph
