/*
 * Builds the three PaCMAP pair lists from one rank row per point. build_pacmap_pairs runs one
 * per-point function for each list through collect_pairs, which computes the points in parallel
 * and concatenates their results in point order. The mid-near fallback and the further draws use a
 * generator made for that point alone from the shared seed and the point's index. As a result, no
 * generator is shared between threads, and the output does not depend on how the points are
 * scheduled.
 */
#include "embed/pacmap_pairs.h"

#include <algorithm>

#include "core/parallel.h"
#include "embed/vertex_rng.h"

namespace quorvex::embed {

std::vector<PacmapPair> near_pairs(std::size_t i, const std::vector<std::size_t>& row, std::size_t n_near) {
    // Rows shorter than n_near give fewer pairs, and n_near = 0 gives none: with n_near 10 and a
    // row of 6, the result has 6 pairs.
    const std::size_t m = std::min(n_near, row.size());
    std::vector<PacmapPair> out;
    out.reserve(m);
    for (std::size_t r = 0; r < m; ++r) out.push_back({i, row[r]});
    return out;
}

std::vector<PacmapPair> sample_mid_near_pairs(std::size_t i, const std::vector<std::size_t>& row,
                                              std::size_t n_mid_near, std::size_t start, std::size_t end,
                                              core::Xoshiro256pp& rng) {
    // end is clamped to the row. With row length 8, start 4, end 20 and n_mid_near 3, len is 8,
    // the window is [4, 8), and the pairs use ranks 4, 5 and 6.
    const std::size_t len = std::min(row.size(), end);
    std::vector<PacmapPair> out;
    if (start < len) {
        const std::size_t m = std::min(n_mid_near, len - start);
        out.reserve(m);
        for (std::size_t r = 0; r < m; ++r) out.push_back({i, row[start + r]});
        return out;
    }
    // The fallback is reached when start >= len and draws with replacement among ranks [0, len),
    // so a partner can repeat; an empty row gives nothing.
    if (len == 0 || n_mid_near == 0) return out;
    const std::size_t m = std::min(n_mid_near, len);
    out.reserve(m);
    for (std::size_t d = 0; d < m; ++d) out.push_back({i, row[uniform_index(rng, len)]});
    return out;
}

std::vector<PacmapPair> sample_further_pairs(std::size_t i, std::size_t n, std::size_t n_further,
                                             core::Xoshiro256pp& rng) {
    std::vector<PacmapPair> out;
    if (n_further == 0 || n == 0) return out;
    out.reserve(n_further);
    // 10 x n_further, saturating
    const std::size_t limit = n_further > static_cast<std::size_t>(-1) / 10 ? static_cast<std::size_t>(-1) : 10 * n_further;
    // Draws that hit i are dropped but still count as attempts. With n = 1, every draw hits i, so
    // the loop ends at limit with an empty list. Partners can repeat.
    for (std::size_t attempt = 1;; ++attempt) {
        const std::size_t j = uniform_index(rng, n);
        if (j != i) out.push_back({i, j});
        if (out.size() >= n_further || attempt >= limit) break;
    }
    return out;
}

namespace {

// Per-point lists made in parallel, joined in point order.
template <class F>
std::vector<PacmapPair> collect_pairs(std::size_t n, F&& per_point) {
    std::vector<std::vector<PacmapPair>> parts(n);
    // Each call writes only parts[i], so the workers need no lock.
    core::parallel_for(0, n, [&](std::size_t i) { parts[i] = per_point(i); }, 64);
    std::size_t total = 0;
    for (const auto& p : parts) total += p.size();
    std::vector<PacmapPair> out;
    out.reserve(total);
    for (auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
        // Each part is freed right after it is copied, so its memory is released while the joined
        // list grows.
        p = std::vector<PacmapPair>{};
    }
    return out;
}

}  // namespace

PacmapPairs build_pacmap_pairs(const std::vector<std::vector<std::size_t>>& rows, std::size_t n_near,
                               std::size_t n_mid_near, std::size_t n_further, std::size_t mn_candidate_start,
                               std::size_t mn_candidate_end, std::uint64_t seed) {
    const std::size_t n = rows.size();
    PacmapPairs pairs;
    pairs.near = collect_pairs(n, [&](std::size_t i) { return near_pairs(i, rows[i], n_near); });
    pairs.mid_near = collect_pairs(n, [&](std::size_t i) {
        core::Xoshiro256pp rng(seed + static_cast<std::uint64_t>(i));
        return sample_mid_near_pairs(i, rows[i], n_mid_near, mn_candidate_start, mn_candidate_end, rng);
    });
    pairs.further = collect_pairs(n, [&](std::size_t i) {
        // The offset n keeps the further streams apart from the mid-near ones. With n = 100, point
        // 3 uses seed + 3 for mid-near and seed + 103 for further, and no mid-near seed goes
        // beyond seed + 99.
        core::Xoshiro256pp rng(seed + static_cast<std::uint64_t>(i) + static_cast<std::uint64_t>(n));
        return sample_further_pairs(i, n, n_further, rng);
    });
    return pairs;
}

}  // namespace quorvex::embed
