// Number formatting for messages and progress lines.
#pragma once

#include <cstdint>
#include <string>

namespace quorvex::core {

// Digits grouped by threes with "_" (1234567 -> "1_234_567").
std::string group_digits(std::uint64_t value);

// Shortest decimal that reads back as the same double, in positional
// notation, integral values without a fractional part (30.0 -> "30",
// 1e-7 -> "0.0000001"); NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_real(double value);

// A duration as a decimal with unit "ns", "µs", "ms" or "s" (the largest
// unit not above the value), fractional zeros trimmed: 1500 ms -> "1.5s".
std::string format_duration(std::uint64_t nanoseconds);

// A duration with exactly two decimals, the last rounded half up, in the
// largest unit in which the value is at least 1 ("1.50s", "12.00ms",
// "250.00ns").
std::string format_duration_two_decimals(std::uint64_t nanoseconds);

// Plain decimal, no grouping.
std::string format_count(std::uint64_t value);

// Duration with exactly two decimals in the unit chosen before rounding
// ("1.23s", "45.68ms", "312.00µs", "850.00ns").
std::string format_stage_duration(std::uint64_t nanoseconds);

// Scientific notation with `digits` digits after the point, no "+" sign and
// no padded exponent: (1, 3) -> "1.000e0", (0.02345, 3) -> "2.345e-2",
// (3.52e-7, 2) -> "3.52e-7". NaN -> "NaN", infinities -> "inf" / "-inf".
std::string format_scientific(double value, int digits);

}  // namespace quorvex::core
