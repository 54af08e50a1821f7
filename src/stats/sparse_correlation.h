// Pearson and Spearman correlations between columns of a compressed sparse
// matrix, without densifying a column pair: each column is summarised once
// (its stored entries, optionally as centred ranks, and its mean and standard
// deviation over all rows, implicit zeros included), then pairs are
// correlated by scattering the first column into a dense scratch vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/result.h"
#include "stats/compressed_sparse.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

struct SparseColumnSummary {
    std::vector<std::uint32_t> indices;  // rows of the stored entries
    std::vector<float> values;           // stored values, or their ranks minus the zeros' rank
    double mean = 0.0;                   // over all n rows
    double sd = 0.0;                     // sample deviation over all n rows; 0 when n < 2
};

// Summary of one column with n rows. With `rank` the stored values are
// replaced by their average ranks among all n values (implicit zeros
// included) minus the common rank of the zeros, so the implicit zeros stay
// zero and the Pearson correlation of the summaries is the Spearman
// correlation of the columns. Values are expected to be finite.
SparseColumnSummary sparse_column_summary(const std::vector<std::uint32_t>& indices, const std::vector<float>& values,
                                          std::size_t n, bool rank);

// Summaries of every column of a CSC matrix (RequiresCsc otherwise).
core::Result<std::vector<SparseColumnSummary>, StatisticsError> sparse_column_summaries(
    const SparseCompressedData2<float>& matrix, bool rank);

// Correlation of columns i and j, with column i's values scattered into
// `dense` (length n). 0 when either deviation is below 1e-8; clamped to
// [-1, 1].
float pearson_from_summaries(const SparseColumnSummary& si, const SparseColumnSummary& sj,
                             const std::vector<float>& dense, std::size_t n);

// Correlations of column i with the column of every (output position,
// column j) of `targets`, in their order, as (output position, correlation).
// `scratch` is a zero-filled vector of length n and is zero again on return.
std::vector<std::pair<std::size_t, float>> correlate_with_column(
    const std::vector<SparseColumnSummary>& summaries, std::size_t i,
    const std::vector<std::pair<std::size_t, std::size_t>>& targets, std::vector<float>& scratch);

// One correlation per (first column, second column) pair, in the pairs'
// order. Pairs sharing a first column scatter it once; groups run on the
// worker pool and the result does not depend on the thread count.
std::vector<float> pairwise_sparse_correlations(const std::vector<SparseColumnSummary>& summaries,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                                std::size_t n);

}  // namespace quorvex::stats
