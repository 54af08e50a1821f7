// The settings of a neighbour search (the neighbour keys of every method's
// parameter list), for T = float or double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::ann {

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

}  // namespace quorvex::ann
