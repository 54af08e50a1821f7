// Lookup tables of gene-set variation analysis: the standard normal CDF on a
// 0.001 grid over [-8, 8] and Poisson CDFs for rates 0.1 .. 10.0 and counts
// 0 .. 50, the parser of the kernel choice and the position lookup of gene
// indices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::stats_methods {

// Entry i holds the approximate standard normal CDF at x = (i - 8000) / 1000
// (Abramowitz and Stegun 26.2.17, absolute error below 7.5e-8).
struct NormalCdfTable {
    static constexpr std::size_t kSize = 16001;
    std::vector<double> values;  // kSize entries
};

// Row r belongs to the rate (r + 1) / 10; entry k holds P(X <= k).
struct PoissonCdfTable {
    static constexpr std::size_t kRates = 100;
    static constexpr std::size_t kCounts = 51;
    std::vector<std::array<double, kCounts>> rows;  // kRates rows
};

enum class KernelCdf { Gaussian, Poisson, None };

// Entry j holds the last position i with indices[i] = j, or -1.
using PositionLookup = std::vector<std::int32_t>;

NormalCdfTable build_normal_cdf_table();
PoissonCdfTable build_poisson_cdf_table();

// "gaussian", "poisson" or "none" in any letter case; anything else gives
// nothing.
std::optional<KernelCdf> parse_kernel_cdf(const std::string& name);

// max(indices) + 1 entries (none for an empty list), -1 where no index
// points.
PositionLookup position_lookup(const std::vector<std::size_t>& indices);

}  // namespace quorvex::stats_methods
