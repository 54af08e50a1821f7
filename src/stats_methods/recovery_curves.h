// Recovery curves of motif enrichment: for a gene set and a motif's ranking
// of all genes (1-based ranks), entry j of the curve counts the set's genes
// ranked at or before j, for thresholds j = 0 .. T - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "core/fault.h"

namespace quorvex::stats_methods {

// Rankings: genes x motifs.
using Rankings = core::DenseMatrix<std::int32_t>;

// rankings(set[i], motif) for every gene of the set, in set order. A gene or
// motif outside the table is an internal fault.
std::vector<std::int32_t> set_ranks_in_motif(const std::vector<std::size_t>& gene_set, const Rankings& rankings,
                                             std::size_t motif);

// Curve of T counts: curve[j] = number of ranks r with 0 < r <= j (ranks at
// or beyond T, zero and negative ranks are dropped). T < 0 is an internal
// fault.
std::vector<std::int32_t> recovery_curve(const std::vector<std::int32_t>& ranks, std::int32_t t);

std::vector<std::int32_t> motif_recovery_curve(const std::vector<std::size_t>& gene_set, const Rankings& rankings,
                                               std::int32_t t, std::size_t motif);

// One curve per motif of begin .. end - 1, in motif order.
std::vector<std::vector<std::int32_t>> recovery_curves(const std::vector<std::size_t>& gene_set,
                                                       const Rankings& rankings, std::int32_t t, std::size_t begin,
                                                       std::size_t end);

// The same curves computed on the worker pool; identical at any thread count.
std::vector<std::vector<std::int32_t>> recovery_curves_parallel(const std::vector<std::size_t>& gene_set,
                                                                const Rankings& rankings, std::int32_t t,
                                                                std::size_t begin, std::size_t end);

// Row-major m x c matrix of the first components of m lists of c pairs (c is
// the length of the first list, 0 without lists), and c. A list of another
// length is an internal fault.
template <class S>
std::pair<std::vector<float>, std::size_t> stack_first_components(
    const std::vector<std::vector<std::pair<float, S>>>& lists) {
    const std::size_t c = lists.empty() ? 0 : lists.front().size();
    std::vector<float> out;
    out.reserve(lists.size() * c);
    for (const auto& list : lists) {
        QV_CHECK(list.size() == c, "every per-motif list must hold " + std::to_string(c) + " entries, not " +
                                       std::to_string(list.size()));
        for (const auto& p : list) out.push_back(p.first);
    }
    return {std::move(out), c};
}

}  // namespace quorvex::stats_methods
