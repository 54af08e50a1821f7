/*
 * Validates a k-nearest-neighbour graph stored as flat arrays. The index list must hold exactly
 * n·k entries, the distance list (when present) must match it, and every neighbour id must lie
 * below n. The range scan runs in parallel chunks but still reports the smallest offending
 * position.
 */
#include "stats_methods/knn_graph_check.h"

#include <atomic>

#include "core/parallel.h"

namespace quorvex::stats_methods {

core::Result<core::Unit, stats::MethodsError> check_knn_graph(const std::vector<std::uint32_t>& idx, bool has_dist,
                                                              std::size_t dist_len, std::size_t k, std::size_t n) {
    using stats::MethodsError;
    std::size_t expected = 0;
    // Example: n = 3, k = 2 expects 6 entries. On overflow the expected length becomes the maximum
    // size_t, which no list can match.
    if (__builtin_mul_overflow(n, k, &expected)) expected = static_cast<std::size_t>(-1);  // no list is that long
    if (idx.size() != expected) return core::make_err(MethodsError::graph_length_mismatch("idx", idx.size(), expected));
    if (has_dist && dist_len != idx.size())
        return core::make_err(MethodsError::graph_length_mismatch("dist", dist_len, idx.size()));
    // Smallest offending position. A chunk starting beyond the best position
    // found so far is skipped; the chunk holding the smallest one never is.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::atomic<std::size_t> first{kNone};
    core::parallel_chunks(idx.size(), 16384, [&](std::size_t, std::size_t lo, std::size_t hi) {
        // Every position in this chunk lies beyond a failure already found, so none of them could
        // be smaller.
        if (lo > first.load(std::memory_order_relaxed)) return;
        for (std::size_t i = lo; i < hi; ++i) {
            if (idx[i] < n) continue;
            std::size_t seen = first.load(std::memory_order_relaxed);
            // The loop retries until the stored value is no larger than i. A failed exchange
            // reloads seen with the current value.
            while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
            // Later positions in this chunk are larger, so scanning further could not improve the
            // result.
            return;
        }
    });
    const std::size_t bad = first.load();
    if (bad != kNone) return core::make_err(MethodsError::node_index_out_of_range("idx", idx[bad], n));
    return core::Unit{};
}

}  // namespace quorvex::stats_methods
