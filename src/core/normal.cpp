/*
 * Computes the ziggurat edges and densities once, on first use, in a function-local static that
 * every later call shares.
 */
#include "core/normal.h"

namespace quorvex::core::detail {

const ZigguratTables& ziggurat_tables() {
    static const ZigguratTables tables = [] {
        ZigguratTables t{};
        const double r = kZigguratR;
        const double v = 0.00492867323399;  // area of each layer
        const double fr = std::exp(-0.5 * r * r);
        // The base strip is x[0] wide at height f(r), so its area x[0] * f(r) equals v.
        t.x[0] = v / fr;
        t.x[1] = r;
        // Each edge solves f(x[i]) = v / x[i-1] + f(x[i-1]), so the layer of width x[i-1] has area
        // v.
        for (int i = 2; i < 256; ++i) t.x[i] = std::sqrt(-2.0 * std::log(v / t.x[i - 1] + std::exp(-0.5 * t.x[i - 1] * t.x[i - 1])));
        t.x[256] = 0.0;
        for (int i = 0; i <= 256; ++i) t.f[i] = std::exp(-0.5 * t.x[i] * t.x[i]);
        return t;
    }();
    return tables;
}

}  // namespace quorvex::core::detail
