/*
 * Builds an NN-Descent k-nearest-neighbour graph over the rows of a dense matrix and answers
 * queries from it. A forest (kd for Manhattan, Annoy otherwise) seeds each point's sorted row of k
 * entries. Then each iteration samples candidates, marks sampled entries old, joins and applies
 * updates chunk by chunk, until the accepted-update rate falls under delta or max_iter is reached.
 * Entry ids carry a new flag that sampling reads and marking clears; all flags are stripped before
 * storage. An optional pass prunes rows with reverse edges, and queries search those neighbour
 * lists best-first from forest seeds.
 */
#include "ann/nndescent.h"
#include "ann/all_points_query.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ann/cluster_partition.h"
#include "ann/knn_heap.h"
#include "ann/stored_distance.h"
#include "cluster/gemm.h"
#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/radix_sort.h"
#include "core/random.h"
#include "core/saturate.h"
#include "core/stage_clock.h"
#include "distance/kernels.h"

namespace quorvex::ann {

namespace {

// Leaves are seeded in blocks of this many consecutive members, with pairs formed only within a
// block, so one block costs at most 256 x 255 / 2 distances.
constexpr std::size_t kLeafBlock = 256;
// The local join hands out runs of at least kJoinRun points, at most
// kJoinTasksPerWorker runs per worker (one update list each).
constexpr std::size_t kJoinRun = 64;
constexpr std::size_t kJoinTasksPerWorker = 8;

// One timing row: the label padded to 22 columns, the seconds with three decimals, and the share
// of total as a percentage. total must be positive, which phase_table ensures.
std::string report_row(const char* label, double seconds, double total) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "  %-22s %9.3f s  %5.1f%%", label, seconds, seconds * 100.0 / total);
    return buf;
}

std::string total_row(double seconds) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "  %-22s %9.3f s", "total", seconds);
    return buf;
}

// Share of emitted updates that were accepted; it is 0% when nothing was emitted, so the division
// never sees zero.
std::string updates_row(std::uint64_t emitted, std::uint64_t accepted) {
    const double pct = emitted == 0 ? 0.0 : static_cast<double>(accepted) * 100.0 / static_cast<double>(emitted);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", pct);
    return "  updates: " + core::group_digits(emitted) + " emitted, " + core::group_digits(accepted) + " accepted (" +
           buf + "%)";
}

// Phase times arrive in nanoseconds. Each row's percentage is of their sum, and a total row
// follows.
std::vector<std::string> phase_table(const std::vector<std::pair<const char*, std::uint64_t>>& phases) {
    std::uint64_t total_ns = 0;
    for (const auto& p : phases) total_ns += p.second;
    const double total = static_cast<double>(total_ns) / 1e9;
    // The divisor is floored at a tiny positive value so that all-zero phases print 0.0% instead
    // of dividing by zero; the total row still shows the true sum.
    const double t = std::max(total, 2.2250738585072014e-308);
    std::vector<std::string> lines;
    for (const auto& p : phases) lines.push_back(report_row(p.first, static_cast<double>(p.second) / 1e9, t));
    lines.push_back(total_row(total));
    return lines;
}

// Cosine gives 1 minus the dot product over the product of the given norms, or 1 when that product
// is not positive. Manhattan is the L1 sum. Every other metric falls to squared Euclidean, with no
// square root.
template <class T>
T metric_distance(core::DistanceMetric metric, const T* a, const T* b, std::size_t dim, T norm_a, T norm_b) {
    switch (metric) {
        case core::DistanceMetric::Cosine: {
            const T p = norm_a * norm_b;
            return p > T(0) ? T(1) - distance::dot(a, b, dim) / p : T(1);
        }
        case core::DistanceMetric::Manhattan: return distance::manhattan(a, b, dim);
        default: return distance::squared_euclidean(a, b, dim);
    }
}

// Per-worker buffers of the local join.
template <class T>
struct JoinScratch {
    // new_list and old_list are the point's merged new and old candidates. merged is new followed
    // by old, so its first new_list.size() slots are the new ones. thresholds, norms and block
    // hold, for each merged point, its current worst row distance, its norm (cosine only) and a
    // copy of its row. sq_norms and dots serve only the matrix-product path.
    std::vector<std::uint32_t> new_list, old_list, merged;
    std::vector<T> thresholds, norms, block, sq_norms;
    cluster::ProductMatrix<T> dots;
};

// Local join for point a: every pair of its merged candidates with at least one new member is
// compared, and each side whose current worst distance the pair ties or beats gets an update
// (target, candidate, distance) appended to acc. The graph is only read here, so the thresholds
// are the rows as they stand before this chunk's updates are applied.
template <class T>
void join_point(NnDescentJoinResult<T>& acc, JoinScratch<T>& s, const std::vector<T>& rows, std::size_t dim,
                core::DistanceMetric metric, const std::vector<T>& norms, const std::vector<NnDescentEntry<T>>& graph,
                std::size_t k, const NnDescentCandidates& cand, std::size_t a, bool force_direct) {
    merged_candidate_list(cand, a, true, s.new_list);
    merged_candidate_list(cand, a, false, s.old_list);
    const std::size_t nb = s.new_list.size();
    // A point in both the new and the old list appears twice here; the pair loop skips such pairs
    // by comparing ids.
    s.merged = s.new_list;
    s.merged.insert(s.merged.end(), s.old_list.begin(), s.old_list.end());
    const std::size_t m = s.merged.size();
    const bool cosine = metric == core::DistanceMetric::Cosine;
    s.thresholds.resize(m);
    s.norms.resize(m);
    s.block.resize(m * dim);
    for (std::size_t t = 0; t < m; ++t) {
        const std::uint32_t o = s.merged[t];
        // Slot k - 1 of a sorted row holds its worst kept distance; a pair must not exceed it to
        // be offered to that row.
        s.thresholds[t] = graph[static_cast<std::size_t>(o) * k + k - 1].dist;
        s.norms[t] = cosine ? norms[o] : T(0);
        std::copy(rows.data() + static_cast<std::size_t>(o) * dim, rows.data() + (static_cast<std::size_t>(o) + 1) * dim,
                  s.block.data() + t * dim);
    }
    // List-length counters are taken before the early return, so points with nothing to join still
    // count.
    acc.merged_len_sum += m;
    acc.merged_lists += 1;
    acc.merged_len_max = std::max<std::uint64_t>(acc.merged_len_max, m);
    // With no new candidate every pair would be old-old; fewer than two points give no pair at
    // all.
    if (nb == 0 || m < 2) return;
    // The matrix-product path is taken only when not forced direct, for cosine or squared
    // Euclidean, with dim >= 96 and at least 32 merged points. One block product then gives the
    // dot products of the nb new rows against all m rows.
    const bool product = !force_direct && metric != core::DistanceMetric::Manhattan && dim >= 96 && m >= 32;
    if (product) {
        s.sq_norms.resize(m);
        for (std::size_t t = 0; t < m; ++t) s.sq_norms[t] = distance::dot(s.block.data() + t * dim, s.block.data() + t * dim, dim);
        cluster::gemm_dot_block(s.block.data(), s.block.size(), m, s.block.data(), nb * dim, dim, dim, nb, s.dots);
    }
    // Pairs (c, i) with c a new slot and i > c. Example: nb = 3 and m = 5 give 4 + 3 + 2 = 9 = 15
    // - 6 pairs.
    acc.pairs_evaluated += nb * m - nb * (nb + 1) / 2;
    auto exact = [&](std::size_t c, std::size_t i) {
        return metric_distance(metric, s.block.data() + c * dim, s.block.data() + i * dim, dim, s.norms[c], s.norms[i]);
    };
    // c runs over the new slots only and i over every later slot, so new-new and new-old pairs are
    // each taken once and old-old pairs never.
    for (std::size_t c = 0; c < nb; ++c) {
        for (std::size_t i = c + 1; i < m; ++i) {
            if (s.merged[c] == s.merged[i]) continue;
            T d;
            if (product) {
                // In the product path, cosine uses the same formula as metric_distance, but with
                // the block dot product in place of the kernel's.
                const T dot = s.dots(c, i);
                if (cosine) {
                    const T p = s.norms[c] * s.norms[i];
                    d = p > T(0) ? T(1) - dot / p : T(1);
                } else {
                    // |x|^2 + |y|^2 - 2 x.y can come out slightly negative or NaN under rounding;
                    // both cases become 0.
                    d = s.sq_norms[c] + s.sq_norms[i] - T(2) * dot;
                    if (!(d > T(0))) d = T(0);
                }
            } else {
                d = exact(c, i);
            }
            // A pair that beats neither threshold is dropped before any exact distance is taken.
            if (!(d <= s.thresholds[c] || d <= s.thresholds[i])) continue;
            // The product-based value only filters. The distance stored in an update always comes
            // from the direct kernel, and both threshold tests below use it.
            if (product) d = exact(c, i);
            if (d <= s.thresholds[c]) acc.updates.push_back({s.merged[c], s.merged[i], d});
            if (d <= s.thresholds[i]) acc.updates.push_back({s.merged[i], s.merged[c], d});
        }
    }
}

// The parts' updates one after another, in part order, and their counters;
// each part is freed once copied.
template <class T>
NnDescentJoinResult<T> concatenate_joins(std::vector<NnDescentJoinResult<T>>& parts) {
    NnDescentJoinResult<T> out;
    std::size_t total = 0;
    for (const auto& p : parts) total += p.updates.size();
    out.updates.reserve(total);
    for (auto& p : parts) {
        out.updates.insert(out.updates.end(), p.updates.begin(), p.updates.end());
        // Swapping with an empty vector releases each part's storage as soon as it has been copied
        // out.
        std::vector<NnDescentUpdate<T>>().swap(p.updates);
        out.merged_len_sum += p.merged_len_sum;
        out.merged_lists += p.merged_lists;
        out.merged_len_max = std::max(out.merged_len_max, p.merged_len_max);
        out.pairs_evaluated += p.pairs_evaluated;
    }
    return out;
}

// Counting sort of a candidate table by candidate. Afterwards rev.ids[rev.offsets[j] ..
// rev.offsets[j + 1]) lists, ascending, every point a whose row (counts[a] of its m slots used)
// holds j. Example: rows 0 -> {2}, 1 -> {2}, 2 -> {0} give offsets [0, 1, 1, 3] and ids [2, 0, 1].
void build_reverse(const std::vector<std::uint32_t>& table, const std::vector<std::uint32_t>& counts, std::size_t m,
                   std::size_t n, NnDescentCandidates::Reverse& rev) {
    rev.offsets.assign(n + 1, 0);
    for (std::size_t a = 0; a < n; ++a)
        for (std::uint32_t e = 0; e < counts[a]; ++e) ++rev.offsets[table[a * m + e] + 1];
    for (std::size_t j = 0; j < n; ++j) rev.offsets[j + 1] += rev.offsets[j];
    rev.ids.assign(rev.offsets[n], 0);
    // cursor starts at each bucket's offset and moves forward as members are written; visiting a
    // in ascending order keeps every bucket ascending.
    std::vector<std::uint32_t> cursor(rev.offsets.begin(), rev.offsets.end() - 1);
    for (std::size_t a = 0; a < n; ++a)
        for (std::uint32_t e = 0; e < counts[a]; ++e) rev.ids[cursor[table[a * m + e]]++] = static_cast<std::uint32_t>(a);
}

// Per-thread (priority, id) lists of one row's new and old entries, reused from row to row so
// their storage is kept.
struct SamplingPool {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> fresh, old;
};

// Keeps the m pairs lowest in (priority, id) order, writes their ids to row in ascending id order
// and returns how many were kept. A pool of at most m entries is kept whole, and m == 0 keeps
// none. The ascending order is what lets nndescent_mark_old binary-search the row.
std::uint32_t select_candidates(std::vector<std::pair<std::uint64_t, std::uint32_t>>& pool, std::size_t m,
                                std::uint32_t* row) {
    if (m == 0) return 0;
    if (pool.size() > m) {
        std::nth_element(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(m), pool.end());
        pool.resize(m);
    }
    for (std::size_t t = 0; t < pool.size(); ++t) row[t] = pool[t].second;
    std::sort(row, row + pool.size());
    return static_cast<std::uint32_t>(pool.size());
}

template <class T>
bool same_index(const NnDescentEntry<T>& e, std::uint32_t c) {
    return (e.id & ~kNndNewFlag) == c;
}

}  // namespace

// Lines: a blank one, a header with n and k, and one row per build phase with its share of the
// summed phase times. The update acceptance line comes next, then candidate-list statistics when
// any list was merged.
std::vector<std::string> nndescent_build_report(const NnDescentBuildStats& s, std::uint64_t n, std::uint64_t k) {
    std::vector<std::string> lines{"", "NN-Descent build breakdown (n=" + std::to_string(n) + ", k=" + std::to_string(k) + "):"};
    for (auto& l : phase_table({{"forest build", s.forest_build},
                                {"graph seeding", s.graph_seeding},
                                {"candidates", s.candidates},
                                {"mark old", s.mark_old},
                                {"local join", s.local_join},
                                {"radix sort", s.radix_sort},
                                {"apply updates", s.apply_updates}}))
        lines.push_back(std::move(l));
    lines.push_back(updates_row(s.updates_emitted, s.updates_accepted));
    // The mean and pair lines appear only when at least one merged list was counted, so the mean
    // never divides by zero.
    if (s.merged_lists > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f",
                      static_cast<double>(s.merged_len_sum) / static_cast<double>(s.merged_lists));
        lines.push_back(std::string("  merged candidate list: mean ") + buf + ", max " + std::to_string(s.merged_len_max));
        lines.push_back("  candidate pairs evaluated: " + core::group_digits(s.pairs_evaluated));
    }
    return lines;
}

void print_nndescent_build_report(const NnDescentBuildStats& stats, std::uint64_t n, std::uint64_t k) {
    for (const auto& l : nndescent_build_report(stats, n, k)) core::log_line(l);
}

// Same layout for RNN-Descent: phase rows and update acceptance, then adjacency and all-old skip
// statistics when any node pass was counted.
std::vector<std::string> rnn_descent_build_report(const RnnDescentBuildStats& s, std::uint64_t n, std::uint64_t r) {
    std::vector<std::string> lines{"", "RNN-Descent build breakdown (n=" + std::to_string(n) + ", R=" + std::to_string(r) + "):"};
    for (auto& l : phase_table({{"forest build", s.forest_build},
                                {"seed graph", s.seed_graph},
                                {"prune", s.prune},
                                {"group updates", s.group_updates},
                                {"apply updates", s.apply_updates},
                                {"reverse edges", s.reverse_edges}}))
        lines.push_back(std::move(l));
    lines.push_back(updates_row(s.updates_emitted, s.updates_accepted));
    // Guarding on node_passes keeps both the mean and the skip percentage off a zero divisor.
    if (s.node_passes > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(s.adjacency_sum) / static_cast<double>(s.node_passes));
        lines.push_back(std::string("  adjacency: mean ") + buf + ", max " + std::to_string(s.adjacency_max));
        std::snprintf(buf, sizeof buf, "%.1f",
                      static_cast<double>(s.passes_skipped) * 100.0 / static_cast<double>(s.node_passes));
        lines.push_back("  node passes: " + core::group_digits(s.passes_skipped) + " of " +
                        core::group_digits(s.node_passes) + " skipped as all-old (" + buf + "%)");
    }
    return lines;
}

void print_rnn_descent_build_report(const RnnDescentBuildStats& stats, std::uint64_t n, std::uint64_t r) {
    for (const auto& l : rnn_descent_build_report(stats, n, r)) core::log_line(l);
}

// Inserts candidate c at distance d into a row of k entries sorted by (distance, id), shifting the
// tail so the last entry drops out; returns whether c went in. It is refused when k is zero, when
// d is above the worst distance, when c is already in the row (flag ignored), or when it would
// sort after every entry. Example: distances [1, 2, 3] and d = 2 with c below the id at 2 give
// position 1, so the row becomes [1, d, 2] and the 3 drops.
template <class T>
bool nndescent_row_insert(NnDescentEntry<T>* row, std::size_t k, std::uint32_t c, T d) {
    if (k == 0 || d > row[k - 1].dist) return false;
    std::size_t j = k;
    for (std::size_t e = 0; e < k; ++e) {
        const std::uint32_t idx = row[e].id & ~kNndNewFlag;
        if (idx == c) return false;
        // j keeps the first slot whose entry comes after (d, c); the scan still runs to the end so
        // that a duplicate of c further on is caught.
        if (j == k && (d < row[e].dist || (d == row[e].dist && c < idx))) j = e;
    }
    if (j == k) return false;
    // k - 1 - j entries move one slot on, overwriting the last one; j = k - 1 moves none.
    std::memmove(row + j + 1, row + j, (k - 1 - j) * sizeof(NnDescentEntry<T>));
    // A new entry is flagged new, so the next sampling offers it as a new candidate.
    row[j] = {c | kNndNewFlag, d};
    return true;
}

// Hashes the unordered pair {a, b} together with the iteration seed s. Both endpoints therefore
// rank their shared edge alike, and the ranking changes with s from one iteration to the next.
std::uint64_t pair_priority(std::uint32_t a, std::uint32_t b, std::uint64_t s) {
    std::uint64_t x = (static_cast<std::uint64_t>(std::max(a, b)) << 32) | std::min(a, b);
    x += s * 0x9E3779B97F4A7C15ULL;
    return core::SplitMix64::mix(x);
}

// The tree count grows with sqrt(n): 5 + round(sqrt(n) / 20), at most 64. n = 10,000 gives 10
// trees and n = 1,000,000 gives 55.
std::size_t nndescent_default_trees(std::size_t n) {
    const double t = 5.0 + std::round(std::sqrt(static_cast<double>(n)) / 20.0);
    return std::min<std::size_t>(64, core::saturate_cast<std::size_t>(t));
}

// round(log2 n) iterations, at least 5: n = 1,000 gives 10 and n = 16 gives 5.
std::size_t nndescent_default_iterations(std::size_t n) {
    const double it = std::round(std::log2(static_cast<double>(n)));
    return std::max<std::size_t>(5, core::saturate_cast<std::size_t>(it));
}

// How many updates fit in 200 MiB, the memory bound on one join chunk.
template <class T>
std::uint64_t nndescent_update_budget() {
    return (200ULL << 20) / sizeof(NnDescentUpdate<T>);
}

// First chunk size. Each point is estimated to emit ceil(12 mc^2 / 4) = 3 mc^2 updates, 2,700 for
// mc = 30, and the chunk is the update budget divided by that, at most n. When the quotient falls
// below min(n, 1024), the chunk is min(n, 1024) instead.
template <class T>
std::size_t nndescent_initial_chunk(std::size_t n, std::size_t mc) {
    const double product = 12.0 * static_cast<double>(mc) * static_cast<double>(mc);
    const std::uint64_t est = core::saturate_cast<std::uint64_t>(std::ceil(product * 0.25));
    const std::uint64_t q = nndescent_update_budget<T>() / std::max<std::uint64_t>(est, 1);
    const std::size_t lo = std::min<std::size_t>(n, 1024);
    return q >= lo ? static_cast<std::size_t>(std::min<std::uint64_t>(q, n)) : lo;
}

// Next chunk size from the last chunk's measured updates per point: the update budget over that
// rate, clamped between min(n, 1024) and the larger of that floor and min(n, 8 x chunk). With no
// updates or no points measured, the upper bound is returned. Example: n = 100,000 and chunk 2,000
// clamp to [1024, 16,000].
template <class T>
std::size_t nndescent_next_chunk(std::size_t n, std::size_t chunk, std::uint64_t updates, std::size_t points) {
    const std::size_t lo = std::min<std::size_t>(n, 1024);
    // 8 x chunk saturates instead of wrapping.
    const std::size_t eight = chunk > std::numeric_limits<std::size_t>::max() / 8 ? std::numeric_limits<std::size_t>::max()
                                                                                  : chunk * 8;
    const std::size_t hi = std::max(lo, std::min(n, eight));
    if (updates == 0 || points == 0) return hi;
    const double per_point = static_cast<double>(updates) / static_cast<double>(points);
    const std::size_t r =
        core::saturate_cast<std::size_t>(static_cast<double>(nndescent_update_budget<T>()) / per_point);
    return std::clamp(r, lo, hi);
}

// Samples up to cand.width new and up to cand.width old candidates per row. Each valid entry of
// w's row goes to the new or the old pool by its flag, with its pair priority under seed s, and
// the lowest-priority ones are kept. The reverse lists of both tables are built afterwards, so the
// join sees both whom a point sampled and who sampled it. The tables are resized and the counts
// zeroed on every call.
template <class T>
void nndescent_prepare_candidates(const std::vector<NnDescentEntry<T>>& graph, std::size_t k, std::size_t n,
                                  std::uint64_t s, NnDescentCandidates& cand) {
    const std::size_t m = cand.width;
    cand.new_candidates.resize(n * m);
    cand.old_candidates.resize(n * m);
    cand.new_counts.assign(n, 0);
    cand.old_counts.assign(n, 0);
    core::parallel_for(
        0, n,
        [&](std::size_t w) {
            // thread_local keeps the pools' storage across rows and calls; they are cleared for
            // each row.
            thread_local SamplingPool pool;
            pool.fresh.clear();
            pool.old.clear();
            for (std::size_t e = 0; e < k; ++e) {
                const NnDescentEntry<T>& entry = graph[w * k + e];
                const std::uint32_t c = entry.id & ~kNndNewFlag;
                // Empty slots and ids outside [0, n) are skipped.
                if (c == kNndEmpty || c >= n) continue;
                const std::uint64_t p = pair_priority(static_cast<std::uint32_t>(w), c, s);
                ((entry.id & kNndNewFlag) ? pool.fresh : pool.old).emplace_back(p, c);
            }
            cand.new_counts[w] = select_candidates(pool.fresh, m, cand.new_candidates.data() + w * m);
            cand.old_counts[w] = select_candidates(pool.old, m, cand.old_candidates.data() + w * m);
        },
        256);
    // The reverse lists need every row's selection, so they are built only after the parallel loop
    // ends.
    build_reverse(cand.new_candidates, cand.new_counts, m, n, cand.new_reverse);
    build_reverse(cand.old_candidates, cand.old_counts, m, n, cand.old_reverse);
}

// Point i's own sampled candidates of one kind, followed by the points that sampled i as that
// kind, sorted with duplicates removed; a list shorter than two needs no sort.
void merged_candidate_list(const NnDescentCandidates& cand, std::size_t i, bool is_new, std::vector<std::uint32_t>& out) {
    const auto& table = is_new ? cand.new_candidates : cand.old_candidates;
    const auto& counts = is_new ? cand.new_counts : cand.old_counts;
    const auto& rev = is_new ? cand.new_reverse : cand.old_reverse;
    out.clear();
    const std::uint32_t* row = table.data() + i * cand.width;
    out.insert(out.end(), row, row + counts[i]);
    out.insert(out.end(), rev.ids.begin() + rev.offsets[i], rev.ids.begin() + rev.offsets[i + 1]);
    if (out.size() < 2) return;
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Clears the new flag of each entry o in row g that is now joined as new: g sampled o, or o (when
// below n) sampled g. New entries that neither side sampled stay new for a later iteration. Each
// task writes only its own row g and reads only cand, which must come from
// nndescent_prepare_candidates over the same graph.
template <class T>
void nndescent_mark_old(std::vector<NnDescentEntry<T>>& graph, std::size_t k, const NnDescentCandidates& cand) {
    const std::size_t n = cand.new_counts.size();
    const std::size_t m = cand.width;
    auto chose = [&](std::size_t g, std::uint32_t o) {
        const std::uint32_t* row = cand.new_candidates.data() + g * m;
        return std::binary_search(row, row + cand.new_counts[g], o);
    };
    core::parallel_for(
        0, n,
        [&](std::size_t g) {
            for (std::size_t e = 0; e < k; ++e) {
                NnDescentEntry<T>& entry = graph[g * k + e];
                if (!(entry.id & kNndNewFlag)) continue;
                const std::uint32_t o = entry.id & ~kNndNewFlag;
                if (o == kNndEmpty) continue;
                if (chose(g, o) || (o < n && chose(o, static_cast<std::uint32_t>(g)))) entry.id = o;
            }
        },
        256);
}

template <class T>
NnDescentJoinResult<T> nndescent_local_join(const std::vector<T>& rows, std::size_t dim, core::DistanceMetric metric,
                                            const std::vector<T>& norms,
                                            const std::vector<NnDescentEntry<T>>& graph, std::size_t k,
                                            const NnDescentCandidates& candidates, std::size_t lo, std::size_t hi,
                                            bool force_direct) {
    // One accumulator per task, each over a run of consecutive points; the
    // runs' updates put together in point order are the list a serial join
    // of [lo, hi) gives, however many runs there are. No room is reserved
    // up front: an accumulator holds the updates its run found.
    const std::size_t points = hi > lo ? hi - lo : 0;
    // Example: 10,000 points on 8 workers give min(157, 64) = 64 tasks of about 156 points each,
    // and 100 points give 2 tasks. Zero points give no task and an empty result.
    const std::size_t tasks = std::min((points + kJoinRun - 1) / kJoinRun, kJoinTasksPerWorker * core::num_threads());
    std::vector<NnDescentJoinResult<T>> parts(tasks);
    core::parallel_for(
        0, tasks,
        [&](std::size_t t) {
            // Scratch is made per task, so every run starts with empty buffers.
            JoinScratch<T> scratch;
            // The split bounds points x t / tasks give contiguous runs whose sizes differ by at
            // most one.
            const std::size_t a0 = lo + points * t / tasks, a1 = lo + points * (t + 1) / tasks;
            for (std::size_t a = a0; a < a1; ++a)
                join_point(parts[t], scratch, rows, dim, metric, norms, graph, k, candidates, a, force_direct);
        },
        1);
    return concatenate_joins(parts);
}

// Offers every pair within each leaf block of one tree to both endpoints' rows through
// nndescent_row_insert. build_nndescent_index calls it once per tree, so the rows collect the
// nearest pairs seen over all trees. Leaves are processed in parallel, one task each.
template <class T>
void nndescent_seed_from_leaves(std::vector<NnDescentEntry<T>>& graph, std::size_t k, const std::vector<T>& rows,
                                std::size_t dim, core::DistanceMetric metric, const std::vector<T>& norms,
                                const std::vector<std::vector<std::uint32_t>>& leaves) {
    core::parallel_for(
        0, leaves.size(),
        [&](std::size_t l) {
            const auto& leaf = leaves[l];
            for (std::size_t b0 = 0; b0 < leaf.size(); b0 += kLeafBlock) {
                const std::size_t b1 = std::min(leaf.size(), b0 + kLeafBlock);
                for (std::size_t p = b0; p < b1; ++p)
                    for (std::size_t q = p + 1; q < b1; ++q) {
                        const std::uint32_t a = leaf[p], b = leaf[q];
                        const T d = stored_pair_distance(rows, dim, metric, norms, a, b);
                        nndescent_row_insert(graph.data() + static_cast<std::size_t>(a) * k, k, b, d);
                        nndescent_row_insert(graph.data() + static_cast<std::size_t>(b) * k, k, a, d);
                    }
            }
        },
        1);
}

// Exclusive prefix sums of counts in 64 bits: offsets[j + 1] - offsets[j] = counts[j], and
// offsets[size] is the total.
std::vector<std::uint64_t> reverse_edge_offsets(const std::vector<std::uint32_t>& counts) {
    std::vector<std::uint64_t> offsets(counts.size() + 1, 0);
    for (std::size_t j = 0; j < counts.size(); ++j) offsets[j + 1] = offsets[j] + counts[j];
    return offsets;
}

// For every point j, the (i, distance) pairs of each row i that lists j, grouped by j and
// ascending by i, built by a counting sort over the n x k graph. Empty slots are skipped, and the
// new flag is stripped before an id selects its bucket.
template <class T>
NnDescentReverseEdges<T> nndescent_reverse_edges(const std::vector<NnDescentEntry<T>>& graph, std::size_t n,
                                                 std::size_t k) {
    // A point is listed at most once per row, so its count stays below n.
    std::vector<std::uint32_t> counts(n, 0);
    for (std::size_t t = 0; t < n * k; ++t)
        if (graph[t].id != kNndEmpty) ++counts[graph[t].id & ~kNndNewFlag];
    NnDescentReverseEdges<T> out;
    out.offsets = reverse_edge_offsets(counts);
    out.edges.resize(out.offsets[n]);
    std::vector<std::uint64_t> cursor(out.offsets.begin(), out.offsets.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < k; ++j) {
            const auto& entry = graph[i * k + j];
            if (entry.id != kNndEmpty)
                out.edges[cursor[entry.id & ~kNndNewFlag]++] = {static_cast<std::uint32_t>(i), entry.dist};
        }
    return out;
}

namespace {

// Row i from one kd-forest search of its own row: the results without i
// (or the first k when i is not among them), flagged new.
template <class T>
core::Result<core::Unit, core::AnnError> seed_from_kd_forest(const KdForest<T>& forest, const std::vector<T>& rows,
                                                             std::size_t dim, std::size_t k, std::uint64_t budget,
                                                             std::size_t i, NnDescentEntry<T>* row) {
    // Asking for k + 1 results leaves k once i itself is dropped; only the first match of i is
    // dropped.
    auto found = kd_forest_search(forest, rows.data() + i * dim, dim, k + 1, budget);
    if (!found.ok()) return core::make_err(std::move(found).error());
    const auto& res = found.value();
    std::size_t e = 0;
    bool dropped = false;
    for (const auto& [d, id] : res) {
        if (!dropped && id == i) {
            dropped = true;
            continue;
        }
        // When i was not returned, the k + 1st result is left out. When fewer than k came back,
        // the remaining slots keep their earlier content.
        if (e == k) break;
        row[e++] = {static_cast<std::uint32_t>(id) | kNndNewFlag, d};
    }
    return core::Unit{};
}

// Rebuilds point e's row from its forward entries and its reverse edges, with empty slots and e
// itself excluded. Candidates are taken nearest first. After the nearest, each one is tested
// against the kept points and may be dropped; the first drop ends its tests. Kept points stop at
// k, and dropped ones then fill any room left, nearest first. The result is written sorted by
// (distance, id); slots past the kept count are left untouched.
template <class T>
void diversify_point(std::size_t e, NnDescentEntry<T>* out, std::size_t k, const std::vector<NnDescentEntry<T>>& graph,
                     const NnDescentReverseEdges<T>& reverse, std::uint64_t seed,
                     const std::vector<T>& rows, std::size_t dim, core::DistanceMetric metric,
                     const std::vector<T>& norms, double prob) {
    std::vector<std::pair<std::uint32_t, T>> cand;
    for (std::size_t j = 0; j < k; ++j) {
        const auto& entry = graph[e * k + j];
        if (entry.id != kNndEmpty && entry.id != e) cand.emplace_back(entry.id, entry.dist);
    }
    // Reverse edges carry row i's distance to e, so they enter with the same meaning as forward
    // entries.
    for (std::uint64_t r = reverse.offsets[e]; r < reverse.offsets[e + 1]; ++r)
        if (reverse.edges[r].first != e) cand.push_back(reverse.edges[r]);
    if (cand.empty()) return;
    // Sorting by id, then by distance, lets the unique below keep the nearest copy of each id seen
    // both ways.
    std::sort(cand.begin(), cand.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return candidate_before(a.second, 0, b.second, 0);
    });
    cand.erase(std::unique(cand.begin(), cand.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               cand.end());
    std::sort(cand.begin(), cand.end(),
              [](const auto& a, const auto& b) { return candidate_before(a.second, a.first, b.second, b.first); });
    std::vector<std::pair<std::uint32_t, T>> kept{cand[0]}, dropped;
    if (cand.size() > 1) {
        // Seeding with seed + e gives each point its own stream, so the pruning does not depend on
        // how threads are scheduled.
        core::Xoshiro256pp rng(seed + e);
        for (std::size_t c = 1; c < cand.size() && kept.size() < k; ++c) {
            bool drop = false;
            for (const auto& r : kept) {
                const T d_cr = stored_pair_distance(rows, dim, metric, norms, cand[c].first, r.first);
                // cand[c].second is c's distance to e; a kept point r nearer to c than e is
                // occludes c. A draw u is made only then, and c is dropped when prob > u.
                if (cand[c].second > d_cr) {
                    const double u = core::u53(rng.next_u64());
                    if (prob > u) {
                        drop = true;
                        break;
                    }
                }
            }
            (drop ? dropped : kept).push_back(cand[c]);
        }
        // Dropped candidates refill the row in nearest-first order until it holds k.
        for (std::size_t p = 0; p < dropped.size() && kept.size() < k; ++p) kept.push_back(dropped[p]);
    }
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return candidate_before(a.second, a.first, b.second, b.first); });
    for (std::size_t j = 0; j < kept.size() && j < k; ++j) out[j] = {kept[j].first, kept[j].second};
}

}  // namespace

template <class T>
core::Result<NnDescentIndex<T>, core::AnnError> build_nndescent_index(const core::DenseMatrix<T>& data,
                                                                      const std::string& metric_name,
                                                                      const NnDescentSettings<T>& settings,
                                                                      std::uint64_t seed, bool verbose,
                                                                      NnDescentBuildStats* stats_out) {
    // The metric name is resolved by metric_or_default; later checks and kernels use only the
    // resolved metric.
    const core::DistanceMetric metric = metric_or_default(metric_name);
    NnDescentIndex<T> index;
    index.metric = metric;
    index.n = data.nrow();
    index.dim = data.ncol();
    const std::size_t n = index.n, dim = index.dim;
    // Unset settings take defaults: trees and iterations derived from n, k = 30 and max_candidates
    // = min(k, 60).
    const std::size_t n_trees = settings.n_trees ? *settings.n_trees : nndescent_default_trees(n);
    const std::size_t max_iter = settings.max_iter ? *settings.max_iter : nndescent_default_iterations(n);
    const std::size_t k = settings.k ? *settings.k : 30;
    const std::size_t mc = settings.max_candidates ? *settings.max_candidates : std::min<std::size_t>(k, 60);
    using u128 = unsigned __int128;
    // Every id must stay below kNndEmpty, the marker of an empty slot.
    if (n >= kNndEmpty)
        return core::make_err(core::AnnError::invalid_parameter(
            "NN-Descent holds fewer than 2147483647 points; got " + std::to_string(n) + "."));
    if (k == 0 || mc == 0)
        return core::make_err(
            core::AnnError::invalid_parameter("NN-Descent needs a graph degree and max_candidates of at least 1."));
    // Candidate tables hold n x mc entries with 32-bit counts and cursors, so the product must
    // stay below 2^32. The message caps the shown count at the 64-bit maximum.
    if (u128(n) * mc >= (u128(1) << 32))
        return core::make_err(core::AnnError::invalid_parameter(
            "NN-Descent candidate lists hold fewer than 2^32 entries; n x max_candidates is " +
            std::to_string(static_cast<unsigned long long>(u128(n) * mc > u128(~0ULL) ? ~0ULL : n * mc)) + "."));
    // The graph's byte size must stay below 2^62.
    if (u128(n) * k * sizeof(NnDescentEntry<T>) >= (u128(1) << 62))
        return core::make_err(core::AnnError::invalid_parameter("NN-Descent graph too large."));

    index.k = k;
    index.vectors_flat = data.to_row_major();
    // Row norms are computed once for cosine and reused by every distance; other metrics leave
    // norms empty.
    if (metric == core::DistanceMetric::Cosine) {
        index.norms.resize(n);
        for (std::size_t i = 0; i < n; ++i) index.norms[i] = distance::l2_norm(index.vectors_flat.data() + i * dim, dim);
    }

    core::StageClock clock;
    std::uint64_t forest_ns = 0;
    // Manhattan gets a kd-forest and every other metric an Annoy forest, both over the same
    // row-major copy.
    if (metric == core::DistanceMetric::Manhattan) {
        auto forest = build_kd_forest(index.vectors_flat, n, dim, n_trees, seed);
        if (!forest.ok()) return core::make_err(std::move(forest).error());
        index.forest = std::move(forest).value();
    } else {
        auto forest = build_annoy_index_from_flat(index.vectors_flat, n, dim, n_trees, metric, seed);
        if (!forest.ok()) return core::make_err(std::move(forest).error());
        index.forest = std::move(forest).value();
    }
    forest_ns = clock.elapsed_ns();
    if (verbose) {
        core::log_line("Built forest: " + core::format_stage_duration(forest_ns));
        core::log_line("Running NN-Descent: " + core::group_digits(n) + " samples, max_candidates=" + std::to_string(mc));
    }

    NnDescentBuildStats stats;
    stats.forest_build = forest_ns;
    core::StageClock seeding;
    std::vector<NnDescentEntry<T>> graph(n * k);
    // An Annoy forest seeds from leaf pairs, tree by tree; a kd-forest seeds each row from a
    // search for its own point.
    if (auto* annoy = std::get_if<AnnoyIndex<T>>(&index.forest)) {
        for (std::size_t t = 0; t < annoy->roots.size(); ++t)
            nndescent_seed_from_leaves(graph, k, index.vectors_flat, dim, metric, index.norms, annoy_leaves(*annoy, t));
    } else {
        const auto& kd = std::get<KdForest<T>>(index.forest);
        const std::uint64_t budget = annoy_budget(k, kd.n_trees, std::nullopt) / 20;  // k x n_trees
        const std::size_t n_chunks = (n + 63) / 64;
        std::vector<std::optional<core::AnnError>> errors(n_chunks);
        // Each chunk of 64 points records at most one error and stops there. The errors are
        // checked in chunk order after the loop, so the error of the lowest failing chunk is
        // returned.
        core::parallel_chunks(n, 64, [&](std::size_t c, std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) {
                auto r = seed_from_kd_forest(kd, index.vectors_flat, dim, k, budget, i, graph.data() + i * k);
                if (!r.ok()) {
                    errors[c] = std::move(r).error();
                    return;
                }
            }
        });
        for (auto& e : errors)
            if (e) return core::make_err(std::move(*e));
    }
    stats.graph_seeding = seeding.elapsed_ns();
    if (verbose) core::log_line("Seeded graph from forest: " + core::format_stage_duration(stats.graph_seeding));

    std::size_t chunk = nndescent_initial_chunk<T>(n, mc);
    if (verbose)
        core::log_line(" Starting chunk size " + core::group_digits(chunk) + " for memory-bounded updates (200 MiB budget)");
    NnDescentCandidates cand;
    cand.width = mc;
    // Each iteration samples with seed + iter - 1, marks the sampled entries old, then joins and
    // applies chunk after chunk over [0, n). A later chunk's join reads the rows as updated by
    // earlier chunks of the same iteration, while the candidate tables stay fixed.
    for (std::size_t iter = 1; iter <= max_iter; ++iter) {
        if (verbose) core::log_line(" Preparing candidates for iter " + std::to_string(iter));
        core::StageClock phase;
        nndescent_prepare_candidates(graph, k, n, seed + iter - 1, cand);
        stats.candidates += phase.elapsed_ns();
        core::StageClock marking;
        nndescent_mark_old(graph, k, cand);
        stats.mark_old += marking.elapsed_ns();
        if (verbose) core::log_line(" Processing updates for iter " + std::to_string(iter));
        std::atomic<std::uint64_t> accepted{0};
        std::size_t chunks = 0;
        for (std::size_t s = 0; s < n;) {
            const std::size_t e = std::min(n, s + chunk);
            core::StageClock joining;
            auto joined = nndescent_local_join(index.vectors_flat, dim, metric, index.norms, graph, k, cand, s, e);
            stats.local_join += joining.elapsed_ns();
            // Statistics sum over all chunks and iterations; only merged_len_max is kept as a
            // maximum.
            stats.updates_emitted += joined.updates.size();
            stats.merged_len_sum += joined.merged_len_sum;
            stats.merged_lists += joined.merged_lists;
            stats.pairs_evaluated += joined.pairs_evaluated;
            stats.merged_len_max = std::max(stats.merged_len_max, joined.merged_len_max);
            auto& updates = joined.updates;
            core::StageClock sorting;
            // Sorting by target puts each row's updates into one run, so each run below writes one
            // row and runs can be applied in parallel.
            if (updates.size() >= 2) core::radix_sort_by_u32(updates, [](const NnDescentUpdate<T>& u) { return u.target; });
            stats.radix_sort += sorting.elapsed_ns();
            core::StageClock applying;
            if (!updates.empty()) {
                const auto runs = core::group_sorted_runs(updates, [](const NnDescentUpdate<T>& u) { return u.target; });
                core::parallel_for(
                    0, runs.size(),
                    [&](std::size_t g) {
                        const auto [b, f] = runs[g];
                        NnDescentEntry<T>* row = graph.data() + static_cast<std::size_t>(updates[b].target) * k;
                        bool any = false;
                        // A run in which no update ties or beats the row's worst distance is
                        // skipped without touching the row.
                        for (std::size_t u = b; u < f && !any; ++u) any = updates[u].dist <= row[k - 1].dist;
                        if (!any) return;
                        std::uint64_t count = 0;
                        // Updates go in sorted order; each accepted insert can lower the worst
                        // distance that the later ones in the run must meet.
                        for (std::size_t u = b; u < f; ++u)
                            count += nndescent_row_insert(row, k, updates[u].candidate, updates[u].dist) ? 1 : 0;
                        accepted.fetch_add(count, std::memory_order_relaxed);
                    },
                    64);
            }
            stats.apply_updates += applying.elapsed_ns();
            // The next chunk size is tuned from this chunk's updates per point.
            chunk = nndescent_next_chunk<T>(n, chunk, updates.size(), e - s);
            ++chunks;
            s = e;
        }
        if (verbose) core::log_line("  " + std::to_string(chunks) + " chunks, next chunk size " + std::to_string(chunk));
        const std::uint64_t acc = accepted.load();
        stats.updates_accepted += acc;
        // The rate is accepted updates per candidate slot. With n = 10,000, mc = 30 and delta =
        // 0.001, the build converges once an iteration accepts fewer than 300 updates.
        const T rate = static_cast<T>(acc) / (static_cast<T>(n) * static_cast<T>(mc));
        if (verbose) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(rate));
            core::log_line("  Iter " + std::to_string(iter) + ": " + core::group_digits(acc) + " edge updates (rate=" +
                           buf + ")");
        }
        if (settings.delta > rate) {
            if (verbose) core::log_line("  Converged after " + std::to_string(iter) + " iterations");
            index.converged = true;
            break;
        }
    }
    if (verbose) print_nndescent_build_report(stats, n, k);
    if (stats_out) *stats_out = stats;

    // Flags are stripped before the graph is diversified or stored; empty slots keep their marker.
    for (auto& entry : graph)
        if (entry.id != kNndEmpty) entry.id &= ~kNndNewFlag;
    index.neighbours.resize(n * k);
    // With diversify_prob > 0 the neighbour lists come from the pruned rows. index.graph keeps the
    // undiversified rows and their distances either way.
    if (settings.diversify_prob > T(0)) {
        const NnDescentReverseEdges<T> reverse = nndescent_reverse_edges(graph, n, k);
        std::vector<NnDescentEntry<T>> pruned(n * k);
        const double prob = static_cast<double>(settings.diversify_prob);
        core::parallel_for(
            0, n,
            [&](std::size_t e) {
                diversify_point(e, pruned.data() + e * k, k, graph, reverse, seed, index.vectors_flat, dim, metric,
                                index.norms, prob);
            },
            64);
        for (std::size_t t = 0; t < n * k; ++t) index.neighbours[t] = pruned[t].id;
    } else {
        for (std::size_t t = 0; t < n * k; ++t) index.neighbours[t] = graph[t].id;
    }
    index.graph = std::move(graph);
    return index;
}

namespace {

// Per-thread search state: a bitset of visited points with the list of bits set in it, a min-heap
// of candidates to expand, a max-heap of the ef best results, and forest-search scratch.
template <class T>
struct GraphSearchScratch {
    std::vector<std::uint64_t> visited;
    std::vector<std::size_t> met;
    std::vector<std::pair<T, std::size_t>> candidates;  // min-heap
    std::vector<std::pair<T, std::size_t>> results;     // max-heap
    AnnoySearchScratch<T> forest;
};

template <class T>
bool pair_before(const std::pair<T, std::size_t>& a, const std::pair<T, std::size_t>& b) {
    return candidate_before(a.first, a.second, b.first, b.second);
}

// Fills scratch.candidates with up to k forest results for q under the given budget, from
// whichever forest type the index holds; kd-forest results are moved in.
template <class T>
core::Result<core::Unit, core::AnnError> forest_seed_candidates(const NnDescentForest<T>& forest, const T* q,
                                                                std::size_t dim, std::size_t k, std::uint64_t budget,
                                                                AnnoySearchScratch<T>& scratch) {
    if (const auto* annoy = std::get_if<AnnoyIndex<T>>(&forest)) return annoy_search(*annoy, q, dim, k, budget, scratch);
    auto found = kd_forest_search(std::get<KdForest<T>>(forest), q, dim, k, budget);
    if (!found.ok()) return core::make_err(std::move(found).error());
    scratch.candidates = std::move(found).value();
    return core::Unit{};
}

// Best-first search for stored point i. Forest results seed both heaps. The nearest unexpanded
// candidate then has its neighbour list read, and points that beat the current ef-th result, or
// that fill the results, join both heaps. The k_eff nearest results are returned sorted. An ef or
// k_eff of zero returns an empty answer.
template <class T>
core::Result<PointAnswer<T>, core::AnnError> graph_search(const NnDescentIndex<T>& index, std::size_t i,
                                                          std::size_t k_eff, std::size_t ef) {
    PointAnswer<T> out;
    out.input_id = i;
    if (ef == 0 || k_eff == 0) return out;
    thread_local GraphSearchScratch<T> s;
    const std::size_t n = index.n, dim = index.dim, K = index.k;
    const T* q = index.vectors_flat.data() + i * dim;
    const bool cosine = index.metric == core::DistanceMetric::Cosine;
    T q_norm = T(1);
    if (cosine) {
        T sum = T(0);
        for (std::size_t j = 0; j < dim; ++j) sum += q[j] * q[j];
        q_norm = std::sqrt(sum);
    }
    auto dist = [&](std::size_t r) {
        return metric_distance(index.metric, index.vectors_flat.data() + r * dim, q, dim,
                               cosine ? index.norms[r] : T(0), q_norm);
    };
    // The bitset only grows. Bits set in this call are cleared at the end through met, so each
    // query costs the points it met rather than n.
    const std::size_t words = (n + 63) / 64;
    if (s.visited.size() < words) s.visited.resize(words, 0);
    s.met.clear();
    s.candidates.clear();
    s.results.clear();
    auto visit = [&](std::size_t p) {
        std::uint64_t& w = s.visited[p >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (p & 63);
        if (w & bit) return false;
        w |= bit;
        s.met.push_back(p);
        return true;
    };
    // later turns the std heap functions into a min-heap in candidate order; earlier gives a
    // max-heap whose front is the worst kept result.
    auto later = [](const std::pair<T, std::size_t>& a, const std::pair<T, std::size_t>& b) { return pair_before(b, a); };
    auto earlier = [](const std::pair<T, std::size_t>& a, const std::pair<T, std::size_t>& b) { return pair_before(a, b); };

    // Example: ef = 100 and k_eff = 15 give max(50, 30) = 50 seeds searched with a budget of 150;
    // the seed count never exceeds n.
    const std::size_t seeds = std::min(n, std::max(ef / 2, 2 * k_eff));
    auto seeded = forest_seed_candidates(index.forest, q, dim, seeds, 3 * static_cast<std::uint64_t>(seeds), s.forest);
    if (!seeded.ok()) return core::make_err(std::move(seeded).error());
    for (const auto& seed : s.forest.candidates) {
        const std::size_t c = seed.second;
        // Out-of-range ids and repeats are skipped, and seed distances are recomputed with the
        // index metric.
        if (c >= n || !visit(c)) continue;
        const T d = dist(c);
        s.candidates.emplace_back(d, c);
        std::push_heap(s.candidates.begin(), s.candidates.end(), later);
        s.results.emplace_back(d, c);
        std::push_heap(s.results.begin(), s.results.end(), earlier);
    }
    while (s.results.size() > ef) {
        std::pop_heap(s.results.begin(), s.results.end(), earlier);
        s.results.pop_back();
    }
    // Until ef results are held, the bound is the largest finite T, so every neighbour is
    // admitted.
    T bound = s.results.size() == ef ? s.results.front().first : std::numeric_limits<T>::max();
    while (!s.candidates.empty()) {
        std::pop_heap(s.candidates.begin(), s.candidates.end(), later);
        const auto [dc, c] = s.candidates.back();
        s.candidates.pop_back();
        // Candidates come out nearest first, so the first one farther than the bound ends the
        // search.
        if (dc > bound) break;
        for (std::size_t j = 0; j < K; ++j) {
            const std::uint32_t e = index.neighbours[c * K + j];
            if (e == kNndEmpty || e >= n || !visit(e)) continue;
            const T d = dist(e);
            // A neighbour must beat the bound or find room in the results; once the results are
            // full, a tie with the bound is not admitted.
            if (!(d < bound || s.results.size() < ef)) continue;
            s.candidates.emplace_back(d, e);
            std::push_heap(s.candidates.begin(), s.candidates.end(), later);
            if (s.results.size() < ef) {
                s.results.emplace_back(d, e);
                std::push_heap(s.results.begin(), s.results.end(), earlier);
                if (s.results.size() == ef) bound = s.results.front().first;
            } else {
                // With full results, the worst one is replaced and the bound becomes the new
                // worst.
                std::pop_heap(s.results.begin(), s.results.end(), earlier);
                s.results.back() = {d, e};
                std::push_heap(s.results.begin(), s.results.end(), earlier);
                bound = s.results.front().first;
            }
        }
    }
    for (const std::size_t p : s.met) s.visited[p >> 6] &= ~(std::uint64_t(1) << (p & 63));
    s.met.clear();
    // Results are sorted by (distance, id) before the first k_eff are copied out.
    std::sort(s.results.begin(), s.results.end(), earlier);
    const std::size_t keep = std::min(k_eff, s.results.size());
    out.ids.reserve(keep);
    out.dists.reserve(keep);
    for (std::size_t j = 0; j < keep; ++j) {
        out.ids.push_back(s.results[j].second);
        out.dists.push_back(s.results[j].first);
    }
    return out;
}

}  // namespace

// Answers each stored point's own query through graph_search, in chunks of 64 points, with
// negative distances clamped to zero. ef defaults to 2 k_eff clamped to [50, 200] and is raised to
// at least k_eff: k = 15 gives 50, k = 150 gives 200, and ef_budget = 10 with k = 15 gives 15.
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_nndescent_index(const NnDescentIndex<T>& index, std::size_t k,
                                                                       std::optional<std::uint64_t> ef_budget,
                                                                       bool return_dist, bool verbose) {
    const std::size_t n = index.n;
    const std::size_t k_eff = std::min(k, n);
    std::size_t ef = ef_budget ? static_cast<std::size_t>(*ef_budget)
                               : std::min<std::size_t>(200, std::max<std::size_t>(50, 2 * k_eff));
    ef = std::max(ef, k_eff);
    return query_all_points<T>(n, 64, return_dist, verbose, NegativeDistances::ClampToZero,
                               [&](std::size_t i, NoQueryScratch&) { return graph_search(index, i, k_eff, ef); });
}

// Reads the neighbours straight from the stored graph rows, not the diversified lists, without any
// search. With include_self each row starts with i at distance 0 and i's own entries are skipped.
// Then m = min(K, requested minus the self slot) further entries follow, so K = 30, k = 15 and
// include_self give i plus 14. Empty slots are skipped, so a row can come out shorter.
template <class T>
core::KnnResult<T> extract_nndescent_knn(const NnDescentIndex<T>& index, std::optional<std::size_t> k,
                                         bool include_self, bool return_dist) {
    const std::size_t n = index.n, K = index.k;
    const std::size_t s = include_self ? 1 : 0;
    // requested defaults to K plus the self slot; a request no larger than the self slot leaves m
    // = 0.
    const std::size_t requested = k ? *k : K + s;
    const std::size_t m = std::min(K, requested > s ? requested - s : 0);
    core::KnnResult<T> result;
    result.indices.resize(n);
    if (return_dist) result.dist.emplace(n);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            auto& ids = result.indices[i];
            std::vector<T> dists;
            if (include_self) {
                ids.push_back(i);
                dists.push_back(T(0));
            }
            for (std::size_t j = 0; j < K && ids.size() < m + s; ++j) {
                const auto& entry = index.graph[i * K + j];
                if (entry.id == kNndEmpty || (include_self && entry.id == i)) continue;
                ids.push_back(entry.id);
                // Negative stored distances read as 0.
                dists.push_back(entry.dist < T(0) ? T(0) : entry.dist);
            }
            if (return_dist) (*result.dist)[i] = std::move(dists);
        },
        64);
    return result;
}

// Explicitly instantiates each listed template for one element type; it is expanded for float and
// double below.
#define QUORVEX_INSTANTIATE(T)                                                                                        \
    template bool nndescent_row_insert<T>(NnDescentEntry<T>*, std::size_t, std::uint32_t, T);                        \
    template std::uint64_t nndescent_update_budget<T>();                                                             \
    template std::size_t nndescent_initial_chunk<T>(std::size_t, std::size_t);                                       \
    template std::size_t nndescent_next_chunk<T>(std::size_t, std::size_t, std::uint64_t, std::size_t);              \
    template void nndescent_prepare_candidates<T>(const std::vector<NnDescentEntry<T>>&, std::size_t, std::size_t,   \
                                                  std::uint64_t, NnDescentCandidates&);                              \
    template void nndescent_mark_old<T>(std::vector<NnDescentEntry<T>>&, std::size_t, const NnDescentCandidates&);  \
    template NnDescentJoinResult<T> nndescent_local_join<T>(                                                         \
        const std::vector<T>&, std::size_t, core::DistanceMetric, const std::vector<T>&,                            \
        const std::vector<NnDescentEntry<T>>&, std::size_t, const NnDescentCandidates&, std::size_t, std::size_t,    \
        bool);                                                                                                       \
    template void nndescent_seed_from_leaves<T>(std::vector<NnDescentEntry<T>>&, std::size_t, const std::vector<T>&, \
                                                std::size_t, core::DistanceMetric, const std::vector<T>&,            \
                                                const std::vector<std::vector<std::uint32_t>>&);                     \
    template NnDescentReverseEdges<T> nndescent_reverse_edges<T>(const std::vector<NnDescentEntry<T>>&, std::size_t,  \
                                                                 std::size_t);                                       \
    template core::Result<NnDescentIndex<T>, core::AnnError> build_nndescent_index<T>(                               \
        const core::DenseMatrix<T>&, const std::string&, const NnDescentSettings<T>&, std::uint64_t, bool,           \
        NnDescentBuildStats*);                                                                                       \
    template core::Result<core::KnnResult<T>, core::AnnError> query_nndescent_index<T>(                              \
        const NnDescentIndex<T>&, std::size_t, std::optional<std::uint64_t>, bool, bool);                            \
    template core::KnnResult<T> extract_nndescent_knn<T>(const NnDescentIndex<T>&, std::optional<std::size_t>, bool, \
                                                         bool);
QUORVEX_INSTANTIATE(float)
QUORVEX_INSTANTIATE(double)
#undef QUORVEX_INSTANTIATE

}  // namespace quorvex::ann
