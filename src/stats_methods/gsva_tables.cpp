/*
 * Builds the lookup tables of gene-set variation analysis once, so later code can index them
 * instead of evaluating the functions. The normal table comes from a polynomial CDF approximation.
 * The Poisson table comes from stats::poisson_cdf. parse_kernel_cdf chooses between kernels, and
 * position_lookup maps gene indices back to their list positions.
 */
#include "stats_methods/gsva_tables.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "stats/special_functions.h"

namespace quorvex::stats_methods {

namespace {

// Abramowitz and Stegun 26.2.17 for x >= 0 and its mirror for x < 0.
double approximate_normal_cdf(double x) {
    // The approximation is stated for the absolute value, and the sign is handled by mirroring at
    // the end.
    const double t = 1.0 / (1.0 + 0.2316419 * std::fabs(x));
    const double poly =
        t * (0.31938153 + t * (-0.356563782 + t * (1.781477937 + t * (-1.821255978 + t * 1.330274429))));
    const double g = 1.0 - 0.39894228 * std::exp(-x * x / 2.0) * poly;
    // For negative x, Φ(x) = 1 − Φ(−x).
    return x >= 0.0 ? g : 1.0 - g;
}

}  // namespace

NormalCdfTable build_normal_cdf_table() {
    NormalCdfTable table;
    table.values.resize(NormalCdfTable::kSize);
    // two entries per step: x = k / 1000 for k = -8000 .. 7999, then x = 8
    for (std::size_t i = 0; i + 1 < NormalCdfTable::kSize; i += 2) {
        const double x0 = (static_cast<double>(i) - 8000.0) / 1000.0;
        // (i − 7999) / 1000 equals (i + 1 − 8000) / 1000, the grid point of entry i + 1.
        const double x1 = (static_cast<double>(i) - 7999.0) / 1000.0;
        table.values[i] = approximate_normal_cdf(x0);
        table.values[i + 1] = approximate_normal_cdf(x1);
    }
    // kSize is odd, so the paired loop stops one short of the end. The last entry, x = 8, is
    // filled here.
    table.values[NormalCdfTable::kSize - 1] = approximate_normal_cdf(8.0);
    return table;
}

PoissonCdfTable build_poisson_cdf_table() {
    PoissonCdfTable table;
    table.rows.resize(PoissonCdfTable::kRates);
    for (std::size_t r = 0; r < PoissonCdfTable::kRates; ++r) {
        // Row 0 is rate 0.1 and row 99 is rate 10.0.
        const double lambda = static_cast<double>(r + 1) / 10.0;
        for (std::size_t k = 0; k < PoissonCdfTable::kCounts; ++k)
            table.rows[r][k] = stats::poisson_cdf(static_cast<double>(k), lambda);  // Q(k + 1, lambda)
    }
    return table;
}

std::optional<KernelCdf> parse_kernel_cdf(const std::string& name) {
    const std::string t = core::lower_ascii(name);
    if (t == "gaussian") return KernelCdf::Gaussian;
    if (t == "poisson") return KernelCdf::Poisson;
    if (t == "none") return KernelCdf::None;
    return std::nullopt;
}

PositionLookup position_lookup(const std::vector<std::size_t>& indices) {
    if (indices.empty()) return {};
    // The table is sized by the largest index, so sparse large indices make it long.
    const std::size_t size = *std::max_element(indices.begin(), indices.end()) + 1;
    PositionLookup lookup(size, -1);
    // A repeated index keeps the position of its last occurrence.
    for (std::size_t i = 0; i < indices.size(); ++i) lookup[indices[i]] = static_cast<std::int32_t>(i);
    return lookup;
}

}  // namespace quorvex::stats_methods
