// Saturating conversion of a floating-point value to an unsigned integer:
// truncation towards zero, NaN and negative values give 0, values at or above
// 2^digits give the type's maximum.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

namespace quorvex::core {

template <class U, class F>
U saturate_cast(F x) {
    static_assert(std::is_unsigned_v<U> && std::is_floating_point_v<F>, "float to unsigned only");
    if (!(x > F(0))) return U(0);  // NaN, zero, negatives
    const F limit = std::ldexp(F(1), std::numeric_limits<U>::digits);
    if (x >= limit) return std::numeric_limits<U>::max();
    return static_cast<U>(x);
}

}  // namespace quorvex::core

namespace quorvex::core {

// Signed form: truncation towards zero, NaN gives 0, values beyond the
// type's range give its minimum or maximum.
template <class S, class F>
S saturate_cast_signed(F x) {
    static_assert(std::is_signed_v<S> && std::is_integral_v<S> && std::is_floating_point_v<F>, "float to signed only");
    if (std::isnan(x)) return S(0);
    const F limit = std::ldexp(F(1), std::numeric_limits<S>::digits);
    if (x >= limit) return std::numeric_limits<S>::max();
    if (x < -limit) return std::numeric_limits<S>::min();
    return static_cast<S>(x);
}

}  // namespace quorvex::core
