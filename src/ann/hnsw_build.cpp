// The HNSW build: levels, entry point, store, and the insertion of the
// nodes level by level from the top down.
#include <cmath>
#include <limits>
#include <utility>

#include "ann/cluster_partition.h"
#include "ann/hnsw.h"
#include "core/format.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/stage_clock.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

// Uniform integer in [0, m), m >= 1 (widening multiply with rejection).
std::uint64_t uniform_below(core::Xoshiro256pp& rng, std::uint64_t m) {
    // threshold is 2^64 mod m. A draw is redrawn while the low half of x * m falls below it, which
    // makes every high half in [0, m) equally likely. For m = 3 the threshold is 1, so only a low
    // half of 0 is redrawn.
    const std::uint64_t threshold = (0 - m) % m;
    for (;;) {
        const std::uint64_t x = rng.next_u64();
        const unsigned __int128 p = static_cast<unsigned __int128>(x) * m;
        // The high 64 bits are floor(x * m / 2^64).
        if (static_cast<std::uint64_t>(p) >= threshold) return static_cast<std::uint64_t>(p >> 64);
    }
}

}  // namespace

std::uint8_t hnsw_level_of(std::uint64_t x, double inv_log_m) {
    const double u = core::u53(x);
    // For m = 16 (inv_log_m ≈ 0.361) and u = 0.01: -ln 0.01 ≈ 4.61, times 0.361 ≈ 1.66, which
    // gives level 1. u = 0 makes the log infinite and gives level 15.
    const double r = std::floor(-std::log(u) * inv_log_m);
    if (!std::isfinite(r)) return kHnswMaxLevel;
    if (r <= 0.0) return 0;
    return r >= double(kHnswMaxLevel) ? kHnswMaxLevel : static_cast<std::uint8_t>(r);
}

// Example with m = 4 and levels {0, 2, 1}: blocks of 8, 16 and 12 slots give offsets {0, 8, 24}
// and 36 slots in all. Both each block's product and the running sum are checked for overflow.
core::Result<std::vector<std::uint64_t>, core::AnnError> hnsw_offsets(const std::vector<std::uint8_t>& levels,
                                                                      std::uint64_t m) {
    std::vector<std::uint64_t> offsets;
    core::reserve_huge(offsets, levels.size());
    offsets.resize(levels.size());
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        offsets[i] = sum;
        std::uint64_t block = 0;
        if (__builtin_mul_overflow(m, std::uint64_t{levels[i]} + 2, &block) ||
            __builtin_add_overflow(sum, block, &sum))
            return core::make_err(core::AnnError::invalid_parameter(
                "m is too large: the neighbour lists of " + core::group_digits(levels.size()) +
                " nodes overflow the store."));
    }
    // The slot total must also fit as a byte count of 32-bit ids in size_t.
    if (sum > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t))
        return core::make_err(core::AnnError::invalid_parameter(
            "m is too large: the neighbour lists of " + core::group_digits(levels.size()) +
            " nodes overflow the store."));
    return offsets;
}

template <class T>
core::Result<HnswIndex<T>, core::AnnError> build_hnsw_index(const core::DenseMatrix<T>& data, std::uint64_t m,
                                                            std::uint64_t ef_construction, const std::string& metric,
                                                            std::uint64_t seed, bool verbose) {
    HnswIndex<T> index;
    // The metric is parsed before any refusal, so an unknown name warns even when the build is
    // then refused.
    index.metric = metric_or_default(metric);
    if (m < 2) return core::make_err(core::AnnError::invalid_parameter("m must be at least 2."));
    if (ef_construction == 0)
        return core::make_err(core::AnnError::invalid_parameter("ef_construction must be at least 1."));
    const std::size_t n = data.nrow(), dim = data.ncol();
    // Ids are 32-bit and n may not exceed the empty marker, so every id 0 .. n-1 stays below it.
    if (n > std::size_t{kHnswEmpty})
        return core::make_err(core::AnnError::invalid_parameter("The HNSW index holds at most 4_294_967_295 nodes."));
    index.n = n;
    index.dim = dim;
    index.m = static_cast<std::size_t>(m);
    index.ef_construction = static_cast<std::size_t>(ef_construction);
    index.data = data.to_row_major();

    if (verbose)
        core::log_line("Building HNSW index with " + core::group_digits(n) + " nodes, M = " + std::to_string(m));
    const core::StageClock build_clock;

    if (index.metric == core::DistanceMetric::Cosine) {
        core::reserve_huge(index.norms, n);
        index.norms.resize(n);
        for (std::size_t i = 0; i < n; ++i) index.norms[i] = distance::l2_norm(index.row(i), dim);
    }

    // Levels and entry point: the smallest node of the top level.
    index.levels.resize(n);
    {
        // The same seed gives the same levels, because the draws come in node order from one
        // generator.
        core::Xoshiro256pp rng(seed);
        const double inv_log_m = 1.0 / std::log(static_cast<double>(m));
        for (std::size_t i = 0; i < n; ++i) index.levels[i] = hnsw_level_of(rng.next_u64(), inv_log_m);
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Strict > keeps the smallest node of the top level. With every node at level 0, or with n
        // = 0, the entry point is node 0 and max_level is 0.
        if (index.levels[i] > index.max_level) {
            index.max_level = index.levels[i];
            index.entry_point = static_cast<std::uint32_t>(i);
        }
    }

    auto offsets = hnsw_offsets(index.levels, m);
    if (!offsets.ok()) return core::make_err(std::move(offsets).error());
    const std::size_t threads = core::num_threads();
    if (!striped_lock_cell_count(threads, m))
        return core::make_err(core::AnnError::invalid_parameter("m is too large for the lock table."));

    HnswBuildGraph graph;
    graph.offsets = std::move(offsets).value();
    graph.m = index.m;
    graph.levels = index.levels;
    // The last node's block ends the store. n = 0 gives an empty store and avoids calling back()
    // on empty offsets.
    const std::size_t total = n == 0 ? 0 : graph.offsets.back() + index.m * (std::size_t{index.levels.back()} + 2);
    graph.neighbours = AtomicIdStore(total);
    graph.locks = new_striped_lock_table(threads, m);

    std::vector<std::vector<std::uint32_t>> buckets(std::size_t{index.max_level} + 1);
    // The entry point starts every search and is never inserted, so it gets no bucket.
    for (std::size_t i = 0; i < n; ++i)
        if (i != index.entry_point) buckets[index.levels[i]].push_back(static_cast<std::uint32_t>(i));

    if (verbose) core::log_line("Inserting " + core::group_digits(n) + " nodes incrementally");
    const core::StageClock insert_clock;
    // A second generator on the same seed makes the insertion order reproducible.
    core::Xoshiro256pp order(seed);
    // Levels run from the top down, so every node of a higher level is in before any node of a
    // lower one, as hnsw_insert requires.
    for (std::size_t l = buckets.size(); l-- > 0;) {
        auto& bucket = buckets[l];
        if (bucket.size() >= 2)
            for (std::size_t i = 0; i < bucket.size(); ++i) std::swap(bucket[i], bucket[uniform_below(order, i + 1)]);
        const core::StageClock layer_clock;
        const bool sequential = bucket.size() <= kHnswSequentialBucket;
        if (sequential)
            insert_level_sequential(bucket, index, graph);
        else
            insert_level_parallel(bucket, index, graph);
        if (verbose)
            core::log_line("  Layer " + std::to_string(l) + ": " + core::group_digits(bucket.size()) + " nodes (" +
                           (sequential ? "sequential" : "parallel") + ") in " + layer_clock.elapsed());
    }
    if (verbose) core::log_line("  Total build in " + insert_clock.elapsed());

    // The finished store and offsets move into the index, and the lock table is dropped with the
    // build graph.
    index.neighbours = std::move(graph.neighbours);
    index.offsets = std::move(graph.offsets);
    if (verbose) core::log_line("Total HNSW build time: " + build_clock.elapsed());
    return index;
}

#define QV_INSTANTIATE(T)                                                                                      \
    template core::Result<HnswIndex<T>, core::AnnError> build_hnsw_index<T>(                                   \
        const core::DenseMatrix<T>&, std::uint64_t, std::uint64_t, const std::string&, std::uint64_t, bool);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::ann
