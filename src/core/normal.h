// Standard normal draws by the ziggurat method with 256 layers. One 64-bit
// output per attempt: the low 8 bits choose the layer, the top 52 bits give a
// signed uniform; rejected attempts and the tail draw further outputs.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/random.h"

namespace quorvex::core {

namespace detail {

struct ZigguratTables {
    double x[257];  // layer edges, x[0] the base strip's virtual width, x[256] = 0
    double f[257];  // exp(-x^2 / 2) at the edges
};

const ZigguratTables& ziggurat_tables();

constexpr double kZigguratR = 3.654152885361008796;

}  // namespace detail

// One N(0, 1) value from any generator with next_u64().
template <class Rng>
double standard_normal(Rng& rng) {
    const detail::ZigguratTables& t = detail::ziggurat_tables();
    for (;;) {
        const std::uint64_t bits = rng.next_u64();
        const unsigned i = static_cast<unsigned>(bits & 0xff);
        const double u = 2.0 * u52(bits) - 1.0;  // [-1, 1) from the top 52 bits
        const double x = u * t.x[i];
        if (std::fabs(x) < t.x[i + 1]) return x;
        if (i == 0) {
            // Tail beyond R (Marsaglia's method).
            double xt, yt;
            do {
                xt = std::log(1.0 - u53(rng.next_u64())) / detail::kZigguratR;
                yt = std::log(1.0 - u53(rng.next_u64()));
            } while (-2.0 * yt < xt * xt);
            return u < 0.0 ? xt - detail::kZigguratR : detail::kZigguratR - xt;
        }
        if (t.f[i + 1] + (t.f[i] - t.f[i + 1]) * u53(rng.next_u64()) < std::exp(-0.5 * x * x)) return x;
    }
}

}  // namespace quorvex::core
