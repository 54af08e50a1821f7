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

// Plain decimal, no grouping.
std::string format_count(std::uint64_t value);

}  // namespace quorvex::core
