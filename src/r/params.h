// Reading of the methods' named parameter lists. The rules are lenient: a
// key that is missing, of the wrong R type or length, or NA gives "no value"
// and the record takes its default, silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "ann/knn_params.h"
#include "r/convert.h"

namespace quorvex::r {

// Element name -> R value; the last element of a repeated name wins, unnamed
// elements are skipped. NULL reads as an empty list.
using ParamMap = std::unordered_map<std::string, SEXP>;
ParamMap param_map(SEXP list);

// The four scalar readings of one R value, shared by every parameter map.
// Each yields nothing, never an error, for a value it cannot read (nullptr
// reads as absent):
//  - integer: an integer vector of length 1, not NA;
//  - real: a double vector of length 1, not R's NA (another NaN passes);
//  - logical: a logical vector of length 1, not NA;
//  - string: a character vector of length 1, a single string element or a
//    symbol (its name); an NA string reads as "NA".
std::optional<double> read_real(SEXP v);
std::optional<std::int32_t> read_integer(SEXP v);
std::optional<bool> read_logical(SEXP v);
std::optional<std::string> read_string(SEXP v);

std::optional<double> param_real(const ParamMap& map, const std::string& key);
std::optional<std::int32_t> param_integer(const ParamMap& map, const std::string& key);
std::optional<bool> param_logical(const ParamMap& map, const std::string& key);
std::optional<std::string> param_string(const ParamMap& map, const std::string& key);

// Integer values are stored widened to unsigned 64-bit sizes. A negative
// value is refused with an R error naming the key (instead of wrapping to an
// enormous size).
std::optional<std::uint64_t> param_size(const ParamMap& map, const std::string& key);

// The neighbour-search settings every neighbour-searching method reads.
template <class T>
using KnnParams = ann::KnnParams<T>;

template <class T>
KnnParams<T> parse_knn_params(SEXP list);

}  // namespace quorvex::r
