/*
 * Builds recovery curves of a gene set against motif rankings. set_ranks_in_motif gathers the
 * set's ranks from one motif column. recovery_curve turns those ranks into a cumulative count per
 * threshold. The two outer functions repeat this over a range of motifs, one serially and one on
 * the worker pool. Each curve depends only on its own column, so the parallel form writes into
 * pre-sized slots and returns the same result as the serial form.
 */
#include "stats_methods/recovery_curves.h"

#include <algorithm>
#include <string>

#include "core/parallel.h"

namespace quorvex::stats_methods {

std::vector<std::int32_t> set_ranks_in_motif(const std::vector<std::size_t>& gene_set, const Rankings& rankings,
                                             std::size_t motif) {
    // Both indices are checked before rankings(gene, motif) is read.
    QV_CHECK(motif < rankings.ncol(), "motif " + std::to_string(motif) + " is out of range for " +
                                          std::to_string(rankings.ncol()) + " motifs");
    std::vector<std::int32_t> ranks(gene_set.size());
    for (std::size_t i = 0; i < gene_set.size(); ++i) {
        QV_CHECK(gene_set[i] < rankings.nrow(), "gene " + std::to_string(gene_set[i]) + " is out of range for " +
                                                    std::to_string(rankings.nrow()) + " genes");
        ranks[i] = rankings(gene_set[i], motif);
    }
    return ranks;
}

std::vector<std::int32_t> recovery_curve(const std::vector<std::int32_t>& ranks, std::int32_t t) {
    QV_CHECK(t >= 0, "the rank threshold must not be negative, got " + std::to_string(t));
    std::vector<std::int32_t> kept;
    // One extra slot is reserved for the sentinel t pushed after sorting.
    kept.reserve(ranks.size() + 1);
    for (const std::int32_t r : ranks)
        if (r > 0 && r < t) kept.push_back(r);
    std::sort(kept.begin(), kept.end());
    kept.push_back(t);  // sentinel: fills the tail
    // t = 0 gives an empty curve. kept is then just the sentinel 0, and every fill range is empty.
    std::vector<std::int32_t> curve(static_cast<std::size_t>(t));
    std::int32_t previous = 0, count = 0;
    for (const std::int32_t v : kept) {
        // Entries from the previous rank up to just before v hold the count of ranks already
        // passed. Example: ranks {3, 1, 7, 0} with t = 5 give kept {1, 3, 5} and curve {0, 1, 1,
        // 2, 2}. A repeated rank fills an empty range and only raises count.
        std::fill(curve.begin() + previous, curve.begin() + std::min(v, t), count);
        ++count;
        previous = v;
    }
    return curve;
}

std::vector<std::int32_t> motif_recovery_curve(const std::vector<std::size_t>& gene_set, const Rankings& rankings,
                                               std::int32_t t, std::size_t motif) {
    return recovery_curve(set_ranks_in_motif(gene_set, rankings, motif), t);
}

std::vector<std::vector<std::int32_t>> recovery_curves(const std::vector<std::size_t>& gene_set,
                                                       const Rankings& rankings, std::int32_t t, std::size_t begin,
                                                       std::size_t end) {
    std::vector<std::vector<std::int32_t>> curves;
    // An empty or reversed range yields no curves rather than a wrapped size for reserve.
    if (end <= begin) return curves;
    curves.reserve(end - begin);
    for (std::size_t m = begin; m < end; ++m) curves.push_back(motif_recovery_curve(gene_set, rankings, t, m));
    return curves;
}

std::vector<std::vector<std::int32_t>> recovery_curves_parallel(const std::vector<std::size_t>& gene_set,
                                                                const Rankings& rankings, std::int32_t t,
                                                                std::size_t begin, std::size_t end) {
    // Sized up front so each task writes only its own slot m - begin. No shared push_back happens
    // across threads.
    std::vector<std::vector<std::int32_t>> curves(end > begin ? end - begin : 0);
    core::parallel_for(
        begin, end, [&](std::size_t m) { curves[m - begin] = motif_recovery_curve(gene_set, rankings, t, m); }, 16);
    return curves;
}

}  // namespace quorvex::stats_methods
