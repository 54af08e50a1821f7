/*
 * Building blocks of gene-set enrichment. Random index sets each get their own ChaCha12 stream
 * seeded with seed + i, so the sequential and parallel builders produce identical sets. The rest
 * are an inverse of a ranking and two digamma differences used in a log-scale estimate; these are
 * pure functions with no shared state.
 */
#include "stats_methods/gsea.h"

#include <cmath>
#include <string>

#include "core/fault.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/sampling.h"
#include "stats/special_functions.h"

namespace quorvex::stats_methods {

std::vector<std::size_t> random_index_set(std::size_t i, std::size_t k, std::size_t n, std::uint64_t seed,
                                          bool one_based) {
    // Unsigned addition wraps on overflow, so any seed and i give a defined stream.
    core::ChaCha12 rng(seed + static_cast<std::uint64_t>(i));
    // k is capped at n because no more than n distinct indices exist.
    std::vector<std::size_t> set = core::sample_distinct_indices(rng, n, k < n ? k : n);
    if (one_based)
        for (auto& v : set) ++v;
    return set;
}

std::vector<std::vector<std::size_t>> random_index_sets(std::size_t m, std::size_t k, std::size_t n,
                                                        std::uint64_t seed, bool one_based) {
    std::vector<std::vector<std::size_t>> sets;
    sets.reserve(m);
    for (std::size_t i = 0; i < m; ++i) sets.push_back(random_index_set(i, k, n, seed, one_based));
    return sets;
}

std::vector<std::vector<std::size_t>> random_index_sets_parallel(std::size_t m, std::size_t k, std::size_t n,
                                                                 std::uint64_t seed, bool one_based) {
    // Pre-sizing lets each worker write only its own slot, so no locking is needed.
    std::vector<std::vector<std::size_t>> sets(m);
    // each set owns its stream, so the split over workers cannot show
    core::parallel_for(
        0, m, [&](std::size_t i) { sets[i] = random_index_set(i, k, n, seed, one_based); }, 64);
    return sets;
}

std::vector<std::uint32_t> inverse_permutation(const std::vector<std::size_t>& order) {
    const std::size_t n = order.size();
    // Starting at 0 means positions that no entry of order names read as 0.
    std::vector<std::uint32_t> positions(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        QV_CHECK(order[i] < n, "ranking entry " + std::to_string(order[i]) + " is out of range for " +
                                   std::to_string(n) + " positions");
        positions[order[i]] = static_cast<std::uint32_t>(i);
    }
    return positions;
}

double beta_mean_log(std::size_t a, std::size_t b) {
    return stats::digamma(static_cast<double>(a)) - stats::digamma(static_cast<double>(b) + 1.0);
}

LogCorrection log_correction_term(const std::vector<std::size_t>& counts, std::size_t index,
                                  std::size_t sample_size) {
    QV_CHECK(sample_size >= 1, "the sample size must be at least 1");
    QV_CHECK(index < counts.size(), "count index " + std::to_string(index) + " is out of range for " +
                                        std::to_string(counts.size()) + " counts");
    // Example: sample_size 4 gives half 2. Index 5 gives r = 1, so d = ψ(counts[5] + 1) − ψ(4).
    const std::size_t half = (sample_size + 1) / 2;
    const std::size_t r = index % half;
    LogCorrection out;
    out.d = stats::digamma(static_cast<double>(counts[index]) + 1.0) -
            stats::digamma(static_cast<double>(sample_size) + 1.0 - static_cast<double>(r));
    // flag records whether the exponentiated difference reaches one half.
    out.flag = std::exp(out.d) >= 0.5;
    return out;
}

}  // namespace quorvex::stats_methods
