// Named R lists of character vectors, nested named lists and named numeric
// vectors converted into native maps, vectors and sets for the statistics
// library. Each list converter walks names and elements together in list
// order; a repeated name keeps the value of its last occurrence, and an
// element without a name carries the name "NA".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "r/stats_params.h"

namespace quorvex::r::stats {

using StringVec = std::vector<std::string>;
using StringSet = std::unordered_set<std::string>;

// The strings of a character vector (NA as "NA"), a single string element or
// a factor (the level label of each element); nothing for any other value.
// An NA element of a factor is an internal fault.
std::optional<StringVec> r_string_vector(SEXP value);

GlueResult<std::unordered_map<std::string, StringVec>> list_to_string_vec_map(SEXP list);
GlueResult<std::vector<StringVec>> list_to_string_vecs(SEXP list);
GlueResult<std::vector<StringSet>> list_to_string_sets(SEXP list);
GlueResult<std::map<std::string, StringSet>> list_to_sorted_string_set_map(SEXP list);
GlueResult<std::unordered_map<std::string, StringSet>> list_to_string_set_map(SEXP list);
// Elements must be lists (NULL reads as an empty one).
GlueResult<std::map<std::string, std::map<std::string, StringSet>>> list_to_nested_sorted_set_map(SEXP list);
GlueResult<std::unordered_map<std::string, std::unordered_map<std::string, StringSet>>> list_to_nested_set_map(
    SEXP list);
// Double scalars by name; any other element reads as 0.0. Never fails.
std::map<std::string, double> list_to_double_map(SEXP list);

enum class NamedVectorError { NotNumeric, NoNames, MissingValues };
const char* named_vector_error_display(NamedVectorError error);

// Below this many names, named_numeric_vector copies them on R's thread.
constexpr std::size_t kNamesSerialBelow = 65536;

// (names, values) of a named double vector, both in vector order. The values
// are checked (NaN or NA: "Vector contains missing values") before the names
// ("Vector has no names attribute"); anything but a double vector is "Input
// is not a numeric vector".
GlueResult<std::pair<StringVec, std::vector<double>>> named_numeric_vector(SEXP value);

// The strings of a character vector or factor copied in order: on R's thread
// below `serial_below` elements, otherwise on the worker pool (the element
// pointers are gathered on R's thread first; workers only copy bytes).
StringVec copy_strings(SEXP strings, std::size_t serial_below = kNamesSerialBelow);

// Every string of a character vector (a list's names, say), copied or
// borrowed (valid while the R vector lives).
StringVec strings_to_vec(SEXP strings);
std::vector<std::string_view> strings_to_views(SEXP strings);

// Sign-extending widening of 32-bit indices.
std::vector<std::uint64_t> widen_indices(const std::vector<std::int32_t>& values);

}  // namespace quorvex::r::stats
