// Reading of the methods' named parameter lists. The rules are lenient: a
// key that is missing, of the wrong R type or length, or NA gives "no value"
// and the record takes its default, silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "r/convert.h"

namespace quorvex::r {

// Element name -> R value; the last element of a repeated name wins, unnamed
// elements are skipped. NULL reads as an empty list.
using ParamMap = std::unordered_map<std::string, SEXP>;
ParamMap param_map(SEXP list);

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
struct KnnParams {
    std::string dist_metric = "cosine";
    std::uint64_t n_tree = 50;
    std::optional<std::uint64_t> search_budget;
    std::uint64_t m = 16;
    std::uint64_t ef_construction = 100;
    std::uint64_t ef_search = 100;
    T diversify_prob = T(0.0);
    T delta = T(0.001);
    std::optional<std::uint64_t> ef_budget;
    bool extract_knn = true;
    T bt_budget = T(0.1);
    std::optional<std::uint64_t> n_list;
    std::optional<std::uint64_t> n_probes;
};

template <class T>
KnnParams<T> parse_knn_params(SEXP list);

}  // namespace quorvex::r
