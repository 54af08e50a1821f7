/*
 * Renumbers community labels by descending size: it counts each label, sorts the (label, count)
 * pairs and maps every entry through the resulting rank.
 */
#include "stats_methods/community_relabel.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace quorvex::stats_methods {

std::vector<std::size_t> relabel_by_size(const std::vector<std::size_t>& labels) {
    std::unordered_map<std::size_t, std::size_t> count;
    for (const std::size_t l : labels) ++count[l];
    std::vector<std::pair<std::size_t, std::size_t>> order(count.begin(), count.end());  // (label, count)
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::unordered_map<std::size_t, std::size_t> new_label;
    new_label.reserve(order.size());
    for (std::size_t r = 0; r < order.size(); ++r) new_label.emplace(order[r].first, r);
    std::vector<std::size_t> out(labels.size());
    // Example: labels {7, 3, 3, 7, 9} give counts 3:2, 7:2, 9:1. The tie between 3 and 7 goes to
    // label 3, so the output is {1, 0, 0, 1, 2}.
    for (std::size_t i = 0; i < labels.size(); ++i) out[i] = new_label[labels[i]];
    return out;
}

}  // namespace quorvex::stats_methods
