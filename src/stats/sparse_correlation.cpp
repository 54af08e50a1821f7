/*
 * Summarises each column of a CSC matrix once (its stored entries, optionally replaced by centred
 * ranks, with mean and deviation over all rows, implicit zeros included), then computes Pearson
 * correlations by scattering one column into a dense scratch vector and taking a sparse dot
 * product with the other. pairwise_sparse_correlations groups pairs by first column and hands each
 * group to correlate_with_column, which scatters the column once and zeroes the scratch again
 * before the next group reuses it.
 */
#include "stats/sparse_correlation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "core/fault.h"
#include "core/parallel.h"
#include "stats/simd.h"

namespace quorvex::stats {

namespace {

// NaN last, so a sort never meets an inconsistent order.
bool value_before(float x, float y) {
    // NaN sorts after every number and two NaNs compare equivalent, which keeps the order a strict
    // weak ordering.
    if (std::isnan(y)) return !std::isnan(x);
    return x < y;
}

std::vector<float> centred_ranks(const std::vector<float>& values, std::size_t n) {
    const std::size_t s = values.size();
    // z counts the implicit zeros; more stored values than rows is treated as none.
    const double z = s > n ? 0.0 : static_cast<double>(n - s);
    std::size_t neg = 0, zeros = 0;
    for (float v : values) {
        if (v < 0.0f) ++neg;
        if (v == 0.0f) ++zeros;  // a negative zero too
    }
    std::vector<std::size_t> order(s);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return value_before(values[p], values[q]); });
    // All zeros, stored and implicit, fill ranks neg+1 to neg+zeros+z, whose average is this
    // value; for n = 5 with stored values -2 and 3, neg = 1, zeros = 0 and z = 3 give 1 + 4/2 = 3.
    const double zero_rank = static_cast<double>(neg) + (static_cast<double>(zeros) + z + 1.0) / 2.0;
    std::vector<float> out(s);
    std::size_t p = 0;
    while (p < s) {
        const float v = values[order[p]];
        std::size_t q = p + 1;
        if (!std::isnan(v))
            while (q < s && values[order[q]] == v) ++q;
        double rank;
        // Negatives precede every zero, so sorted positions p to q-1 are ranks p+1 to q. Positives
        // add z because their sorted position already counts stored zeros but not implicit ones:
        // in the example, 3 at p = 1 gets 2 + 3 = 5, and -2 gets 1, matching the ranks of [-2, 0,
        // 0, 0, 3].
        if (v < 0.0f)
            rank = static_cast<double>(p + q + 1) / 2.0;
        else if (v == 0.0f)
            rank = zero_rank;
        else
            rank = static_cast<double>(p + q + 1) / 2.0 + z;
        // Subtracting the zeros' rank makes every implicit zero's rank exactly 0, so ranked
        // columns stay sparse; the example stores -2 and 2.
        for (std::size_t k = p; k < q; ++k) out[order[k]] = static_cast<float>(rank - zero_rank);
        p = q;
    }
    return out;
}

}  // namespace

SparseColumnSummary sparse_column_summary(const std::vector<std::uint32_t>& indices, const std::vector<float>& values,
                                          std::size_t n, bool rank) {
    QV_CHECK(indices.size() == values.size(), "sparse column: indices and values differ in length");
    SparseColumnSummary s;
    s.indices = indices;
    s.values = rank ? centred_ranks(values, n) : values;
    // With no rows the summary keeps mean 0 and deviation 0.
    if (n == 0) return s;
    const double nd = static_cast<double>(n);
    s.mean = simd_sum_f32_as_f64(s.values) / nd;
    const double dev = simd_squared_deviation_f32_as_f64(s.values, s.mean);
    const double z = s.values.size() > n ? 0.0 : static_cast<double>(n - s.values.size());
    // The stored deviations miss the implicit zeros, each of which adds (0 - mean)^2, hence z
    // times mean squared; dividing by n - 1 gives the sample deviation.
    s.sd = n < 2 ? 0.0 : std::sqrt((z * s.mean * s.mean + dev) / (nd - 1.0));
    return s;
}

core::Result<std::vector<SparseColumnSummary>, StatisticsError> sparse_column_summaries(
    const SparseCompressedData2<float>& m, bool rank) {
    if (m.cs_type != CompressedSparseFormat::CSC) return core::make_err(StatisticsError::requires_csc());
    const std::size_t n_cols = m.shape.second;
    QV_CHECK(m.indptr.size() == n_cols + 1, "sparse column summaries: indptr length is not columns + 1");
    std::vector<SparseColumnSummary> out(n_cols);
    // Each column reads only its own slice and writes only out[j], so the columns run in parallel.
    core::parallel_for(0, n_cols, [&](std::size_t j) {
        const std::size_t lo = m.indptr[j], hi = m.indptr[j + 1];
        QV_CHECK(lo <= hi && hi <= m.indices.size() && hi <= m.data.size(), "sparse column summaries: bad indptr");
        const std::vector<std::uint32_t> idx(m.indices.begin() + static_cast<std::ptrdiff_t>(lo),
                                             m.indices.begin() + static_cast<std::ptrdiff_t>(hi));
        const std::vector<float> val(m.data.begin() + static_cast<std::ptrdiff_t>(lo),
                                     m.data.begin() + static_cast<std::ptrdiff_t>(hi));
        out[j] = sparse_column_summary(idx, val, m.shape.first, rank);
    });
    return out;
}

float pearson_from_summaries(const SparseColumnSummary& si, const SparseColumnSummary& sj,
                             const std::vector<float>& dense, std::size_t n) {
    // A near-constant column gives 0 rather than a division by a tiny deviation.
    if (si.sd < 1e-8 || sj.sd < 1e-8) return 0.0f;
    double sum = 0.0;
    // Only j's stored rows are visited; its implicit zeros add nothing, and rows where i is zero
    // read zero from dense, so this is the full sum of products over all rows.
    for (std::size_t k = 0; k < sj.indices.size(); ++k) {
        const std::uint32_t r = sj.indices[k];
        QV_CHECK(r < dense.size(), "sparse correlation: row index not below the row count");
        sum += static_cast<double>(sj.values[k]) * static_cast<double>(dense[r]);
    }
    const double nd = static_cast<double>(n);
    // The sample Pearson form (sum xy - n mean_i mean_j) / ((n - 1) sd_i sd_j); the clamp below
    // trims rounding past ±1.
    const double r = (sum - nd * si.mean * sj.mean) / (sj.sd * (si.sd * (nd - 1.0)));
    return std::clamp(static_cast<float>(r), -1.0f, 1.0f);
}

std::vector<std::pair<std::size_t, float>> correlate_with_column(
    const std::vector<SparseColumnSummary>& summaries, std::size_t i,
    const std::vector<std::pair<std::size_t, std::size_t>>& targets, std::vector<float>& scratch) {
    QV_CHECK(i < summaries.size(), "sparse correlation: column out of range");
    const SparseColumnSummary& si = summaries[i];
    // The row count comes from the scratch length, so the caller must size it to the rows.
    const std::size_t n = scratch.size();
    for (std::size_t k = 0; k < si.indices.size(); ++k) {
        QV_CHECK(si.indices[k] < n, "sparse correlation: row index not below the row count");
        scratch[si.indices[k]] = si.values[k];
    }
    std::vector<std::pair<std::size_t, float>> out;
    out.reserve(targets.size());
    for (const auto& [position, j] : targets) {
        QV_CHECK(j < summaries.size(), "sparse correlation: column out of range");
        out.emplace_back(position, pearson_from_summaries(si, summaries[j], scratch, n));
    }
    // Only the entries written above are reset, restoring an all-zero scratch without clearing all
    // n entries.
    for (std::uint32_t r : si.indices) scratch[r] = 0.0f;
    return out;
}

std::vector<float> pairwise_sparse_correlations(const std::vector<SparseColumnSummary>& summaries,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                                std::size_t n) {
    // groups by first column, in order of first appearance
    std::unordered_map<std::size_t, std::size_t> group_of;
    std::vector<std::size_t> first_columns;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> groups;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        // emplace inserts only on a column's first appearance, so group indices follow first
        // appearance.
        const auto [it, inserted] = group_of.emplace(pairs[p].first, groups.size());
        if (inserted) {
            first_columns.push_back(pairs[p].first);
            groups.emplace_back();
        }
        groups[it->second].emplace_back(p, pairs[p].second);
    }
    // Each pair belongs to exactly one group, so every position is written once, by one task.
    std::vector<float> out(pairs.size(), 0.0f);
    // a few groups per task share one scratch vector; each writes only the
    // positions of its own pairs
    const std::size_t per_task = std::max<std::size_t>(1, groups.size() / (4 * core::num_threads() + 1));
    core::parallel_chunks(groups.size(), per_task, [&](std::size_t, std::size_t lo, std::size_t hi) {
        // One scratch per task is enough because correlate_with_column returns it zeroed.
        std::vector<float> scratch(n, 0.0f);
        for (std::size_t g = lo; g < hi; ++g)
            for (const auto& [position, r] : correlate_with_column(summaries, first_columns[g], groups[g], scratch))
                out[position] = r;
    });
    return out;
}

}  // namespace quorvex::stats
