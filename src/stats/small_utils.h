// Small utilities of the statistics core: the progress line of long loops,
// a contingency table of two label sequences, the depth-normalisation name
// and the top-fraction selection of candidate indices.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::stats {

// Prints "  Progress: P% (current / total unit, elapsed)" when `current`
// enters a new tenth of `total` after `previous`, and always at the end.
void print_progress(std::size_t current, std::size_t previous, std::size_t total, const std::string& unit,
                    std::chrono::nanoseconds elapsed);

// The line print_progress would print (none when it prints nothing).
std::optional<std::string> progress_line(std::size_t current, std::size_t previous, std::size_t total,
                                         const std::string& unit, std::chrono::nanoseconds elapsed);

struct ContingencyTable {
    std::vector<std::size_t> joint;  // joint[a * n_b + b]
    std::vector<std::size_t> a_counts;
    std::vector<std::size_t> b_counts;
    std::size_t n_b = 0;

    ContingencyTable(std::size_t n_a, std::size_t n_b_)
        : joint(n_a * n_b_, 0), a_counts(n_a, 0), b_counts(n_b_, 0), n_b(n_b_) {}

    // Strided views: element i of the first sequence is first[i * first_stride].
    void fill(const std::size_t* first, std::size_t first_len, std::size_t first_stride, const std::size_t* second,
              std::size_t second_len, std::size_t second_stride);
};

enum class DepthNormalisation { SequencingDepth };

std::optional<DepthNormalisation> parse_depth_normalisation(const std::string& name);

// The ceil(len * fraction) candidates (at least 1, at most all) with the
// largest values, ties in input order, returned by ascending index.
std::vector<std::size_t> top_fraction_indices(const std::vector<std::size_t>& indices,
                                              const std::vector<double>& values, double fraction);

}  // namespace quorvex::stats
