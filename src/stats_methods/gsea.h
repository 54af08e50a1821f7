// Pieces of gene-set enrichment analysis: reproducible random index sets
// (one seeded stream per set, so the parallel form returns exactly the
// sequential result), the inverse of a ranking permutation, and two
// digamma terms of the log-scale probability estimate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex::stats_methods {

// min(k, n) distinct indices of 0 .. n - 1 (1 .. n with one_based), drawn
// uniformly without replacement from a ChaCha12 stream seeded with
// seed + i (wrapping), in the order drawn.
std::vector<std::size_t> random_index_set(std::size_t i, std::size_t k, std::size_t n, std::uint64_t seed,
                                          bool one_based);

// Sets i = 0 .. m - 1; set i equals random_index_set(i, k, n, seed, one_based).
std::vector<std::vector<std::size_t>> random_index_sets(std::size_t m, std::size_t k, std::size_t n,
                                                        std::uint64_t seed, bool one_based);

// The same sets, drawn on the worker pool; identical at any thread count.
std::vector<std::vector<std::size_t>> random_index_sets_parallel(std::size_t m, std::size_t k, std::size_t n,
                                                                 std::uint64_t seed, bool one_based);

// positions[order[i]] = i for a ranking `order` of n entries (positions not
// written stay 0). An entry of order not below n is an internal fault.
std::vector<std::uint32_t> inverse_permutation(const std::vector<std::size_t>& order);

// ψ(a) − ψ(b + 1): the expected log of a Beta(a, b + 1 − a) variable.
double beta_mean_log(std::size_t a, std::size_t b);

struct LogCorrection {
    bool flag = false;  // exp(d) >= 0.5
    double d = 0.0;
};

// d = ψ(counts[index] + 1) − ψ(sample_size + 1 − r) with
// r = index mod ((sample_size + 1) / 2). sample_size = 0 or an index outside
// counts is an internal fault.
LogCorrection log_correction_term(const std::vector<std::size_t>& counts, std::size_t index,
                                  std::size_t sample_size);

}  // namespace quorvex::stats_methods
