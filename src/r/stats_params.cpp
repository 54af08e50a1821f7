/*
 * Turns a named R parameter list into a key-to-SEXP map and reads single settings from it,
 * returning a RoutineError with a key-naming message instead of faulting.
 * param_list_to_map_checked runs first; the other readers look keys up in its map, and the number
 * readers share one order of tries: integer first, then double, then a type error.
 */
#include "r/stats_params.h"

#include <cmath>

#include "core/format.h"
#include "core/saturate.h"
#include "r/params.h"

namespace quorvex::r::stats {

namespace {

// 2^53: above it not every whole number is exactly representable as a double, so larger counts are
// refused.
constexpr double kTwoTo53 = 9007199254740992.0;

std::string single_number_text(const std::string& key) {
    return "'" + key + "' must be a single number, got something else";
}

}  // namespace

std::string r_list_parse_error_display(const RListParseError& error) {
    return "R list parsing failed: " + error.message;
}

GlueResult<ParamMap> param_list_to_map_checked(SEXP list) {
    ParamMap map;
    if (list == R_NilValue || Rf_xlength(list) == 0) return map;
    if (TYPEOF(list) != VECSXP) return glue_error("The parameter list is not a list");
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(names) != STRSXP) return glue_error("The parameter list has no names; did an `unname()` slip in?");
    const R_xlen_t n = Rf_xlength(list);
    map.reserve(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) map[CHAR(STRING_ELT(names, i))] = VECTOR_ELT(list, i);
    return map;
}

SEXP param_value(const ParamMap& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

GlueResult<std::optional<double>> param_opt_number(const ParamMap& map, const std::string& key) {
    SEXP v = param_value(map, key);
    if (v == nullptr || v == R_NilValue) return std::optional<double>();
    if (const auto i = read_integer(v)) return std::optional<double>(static_cast<double>(*i));
    if (const auto x = read_real(v)) return std::isnan(*x) ? std::optional<double>() : std::optional<double>(*x);
    // A length-one double vector that read_real did not return is taken as missing rather than as
    // a type error.
    if (TYPEOF(v) == REALSXP && Rf_xlength(v) == 1) return std::optional<double>();  // R's NA
    return glue_error(single_number_text(key));
}

GlueResult<std::optional<std::uint64_t>> param_whole_number_at_least(const ParamMap& map, const std::string& key,
                                                                     std::uint64_t min) {
    using Out = std::optional<std::uint64_t>;
    SEXP v = param_value(map, key);
    if (v == nullptr || v == R_NilValue) return Out();
    double x = 0.0;
    if (const auto i = read_integer(v)) {
        x = static_cast<double>(*i);
    } else if (const auto d = read_real(v)) {
        if (std::isnan(*d)) return Out();
        x = *d;
    } else {
        return glue_error(single_number_text(key));
    }
    // One test covers range and fraction: with min = 1, the value 0 fails on the minimum, 2.5 on
    // its fraction and +Inf on the 2^53 bound, while 7 passes and converts exactly.
    if (static_cast<double>(min) > x || x > kTwoTo53 || x != std::trunc(x))
        return glue_error("'" + key + "' must be a whole number >= " + std::to_string(min) + ", got " +
                          core::format_real(x));
    return Out(static_cast<std::uint64_t>(x));
}

GlueResult<std::optional<std::uint64_t>> param_whole_number(const ParamMap& map, const std::string& key) {
    return param_whole_number_at_least(map, key, 0);
}

GlueResult<double> param_required_number(const ParamMap& map, const std::string& key, const std::string& context) {
    // Presence is checked on the map itself, so a key holding NULL or NA gets the "is not a single
    // number" message rather than "is missing".
    if (map.find(key) == map.end()) return glue_error(context + " is missing '" + key + "'");
    auto v = param_opt_number(map, key);
    if (!v.ok()) return core::make_err(std::move(v).error());
    if (!v.value()) return glue_error(context + " field '" + key + "' is not a single number");
    return *v.value();
}

GlueResult<std::uint64_t> param_whole_number_or(SEXP value, const std::string& fallback) {
    std::optional<double> x;
    if (value != nullptr) {
        if (const auto i = read_integer(value))
            x = static_cast<double>(*i);
        else
            x = read_real(value);
    }
    // NaN, infinities, negatives, fractions and an absent value all take the fallback text: 3.0
    // gives 3, while -1 or 2.5 gives the fallback error.
    if (!x || !std::isfinite(*x) || *x < 0.0 || *x != std::trunc(*x)) return glue_error(fallback);
    return core::saturate_cast<std::uint64_t>(*x);
}

}  // namespace quorvex::r::stats
