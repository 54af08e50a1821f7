// Parameter lists of the statistics library: a named R list read into a map
// from key to R value, and the readers that take one setting out of it with
// the library's rules for type, presence and range. Unlike the lenient
// readers of the registered routines, a list without names is an error and
// a value of the wrong kind fails with a message naming the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/result.h"
#include "r/frame.h"

namespace quorvex::r::stats {

// Key -> list element. Unnamed elements of a partly named list sit under
// "", and a repeated name keeps its last element. The map borrows the list:
// it must not outlive it.
using ParamMap = std::unordered_map<std::string, SEXP>;

template <class T>
using GlueResult = core::Result<T, RoutineError>;

inline core::Err<RoutineError> glue_error(std::string text) { return core::make_err(RoutineError{std::move(text)}); }

// A list-parsing failure reported in one wrapped form.
struct RListParseError {
    std::string message;
};
// "R list parsing failed: <message>"
std::string r_list_parse_error_display(const RListParseError& error);

// An empty list (or NULL) gives an empty map; a non-empty list without names
// fails with "The parameter list has no names; did an `unname()` slip in?".
GlueResult<ParamMap> param_list_to_map_checked(SEXP list);

// The element under `key`, nullptr when absent.
SEXP param_value(const ParamMap& map, const std::string& key);

// An integer (as a double) or a double; nothing when absent, NULL, NaN or a
// double NA; "'<key>' must be a single number, got something else" for any
// other value.
GlueResult<std::optional<double>> param_opt_number(const ParamMap& map, const std::string& key);

// A whole number from `min` up to 2^53, given as an integer or a double;
// nothing when absent, NULL or NaN. Fails with the single-number message for
// other kinds of value and with "'<key>' must be a whole number >= <min>,
// got <v>" for a value out of range or with a fraction.
GlueResult<std::optional<std::uint64_t>> param_whole_number_at_least(const ParamMap& map, const std::string& key,
                                                                     std::uint64_t min);
GlueResult<std::optional<std::uint64_t>> param_whole_number(const ParamMap& map, const std::string& key);

// A number that must be given: "<context> is missing '<key>'" when absent,
// "<context> field '<key>' is not a single number" when it reads as nothing.
GlueResult<double> param_required_number(const ParamMap& map, const std::string& key, const std::string& context);

// A finite, non-negative whole number (integer or double; above 2^64 - 1 it
// saturates) read from `value` (nullptr when absent); `fallback` is the
// error text in every other case.
GlueResult<std::uint64_t> param_whole_number_or(SEXP value, const std::string& fallback);

}  // namespace quorvex::r::stats
