/*
 * Renders numbers for messages and progress lines: integers through std::to_string, reals through
 * std::to_chars or snprintf, and durations in nanoseconds scaled to the largest of ns, µs, ms and
 * s that the value reaches. No state is shared; each function stands alone.
 */
#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvex::core {

std::string group_digits(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    // lead is the length of the first group; a separator goes before index i when i - lead is a
    // multiple of three. For 1234567, lead = 1, so "_" lands before indices 1 and 4, giving
    // "1_234_567".
    const std::size_t lead = digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (i + 3 - lead) % 3 == 0) out.push_back('_');
        out.push_back(digits[i]);
    }
    return out;
}

std::string format_real(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0.0) return std::signbit(value) ? "-0" : "0";
    // Fixed notation of any finite double fits here: the widest forms, near the largest value or
    // the smallest subnormal, run to about 330 characters.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string format_count(std::uint64_t value) { return std::to_string(value); }

std::string format_duration(std::uint64_t ns) {
    std::uint64_t whole;
    std::uint64_t frac;
    int frac_digits;
    const char* unit;
    if (ns >= 1000000000ULL) {
        whole = ns / 1000000000ULL;
        frac = ns % 1000000000ULL;
        frac_digits = 9;
        unit = "s";
    } else if (ns >= 1000000ULL) {
        whole = ns / 1000000ULL;
        frac = ns % 1000000ULL;
        frac_digits = 6;
        unit = "ms";
    } else if (ns >= 1000ULL) {
        whole = ns / 1000ULL;
        frac = ns % 1000ULL;
        frac_digits = 3;
        unit = "\xC2\xB5s";
    } else {
        return std::to_string(ns) + "ns";
    }
    std::string out = std::to_string(whole);
    if (frac > 0) {
        std::string f = std::to_string(frac);
        // Pads the remainder to the unit's digit count before trimming, so 1_050_000 ns gives frac
        // 50000, then "050000", then "05", then "1.05ms".
        f.insert(0, static_cast<std::size_t>(frac_digits) - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
    }
    return out + unit;
}

namespace {

std::string two_decimals(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return buf;
}

}  // namespace

std::string format_stage_duration(std::uint64_t ns) {
    const double v = static_cast<double>(ns);
    if (ns >= 1000000000ULL) return two_decimals(v / 1e9) + "s";
    if (ns >= 1000000ULL) return two_decimals(v / 1e6) + "ms";
    // The unit is fixed before rounding: 999_999 ns gives 999.999, printed as "1000.00µs".
    if (ns >= 1000ULL) return two_decimals(v / 1e3) + "\xC2\xB5s";
    return two_decimals(v) + "ns";
}

std::string format_duration_two_decimals(std::uint64_t ns) {
    std::uint64_t unit = 1;
    const char* suffix = "ns";
    if (ns >= 1000000000ULL) {
        unit = 1000000000ULL;
        suffix = "s";
    } else if (ns >= 1000000ULL) {
        unit = 1000000ULL;
        suffix = "ms";
    } else if (ns >= 1000ULL) {
        unit = 1000ULL;
        suffix = "\xC2\xB5s";
    }
    // Rounds half up in integers: 1_234_567 ns in ms is 100 + (23_456_700 + 500_000) / 1_000_000 =
    // 123, giving "1.23ms"; 1_999_999 ns carries to 200, giving "2.00ms".
    const std::uint64_t hundredths = ns / unit * 100 + (ns % unit * 100 + unit / 2) / unit;
    const std::uint64_t frac = hundredths % 100;
    return std::to_string(hundredths / 100) + (frac < 10 ? ".0" : ".") + std::to_string(frac) + suffix;
}

std::string format_scientific(double value, int digits) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (digits < 0) digits = 0;
    if (digits > 60) digits = 60;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*e", digits, value);
    std::string s(buf);
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    // strtol drops the "+" sign and exponent padding that %e writes, so "1.000e+00" becomes
    // "1.000e0".
    const long exponent = std::strtol(s.c_str() + e + 1, nullptr, 10);
    return s.substr(0, e) + "e" + std::to_string(exponent);
}

}  // namespace quorvex::core
