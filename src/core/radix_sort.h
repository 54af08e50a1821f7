// Parallel sort of records by an unsigned 32-bit key, and the runs of equal
// keys in a sorted list.
//
// The sort is a least-significant-digit radix sort on the key's four bytes.
// Every pass counts digits over fixed chunks of the list on the worker pool
// and scatters each chunk to its own precomputed slots, so the sort is
// stable and its result does not depend on the number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/parallel.h"

namespace quorvex::core {

template <class R, class Key>
void radix_sort_by_u32(std::vector<R>& records, Key&& key) {
    const std::size_t n = records.size();
    if (n < 2) return;
    constexpr std::size_t kChunk = 1 << 16;
    const std::size_t n_chunks = (n + kChunk - 1) / kChunk;
    std::vector<R> buffer(n);
    std::vector<std::array<std::size_t, 256>> counts(n_chunks);
    for (int shift = 0; shift < 32; shift += 8) {
        parallel_chunks(n, kChunk, [&](std::size_t c, std::size_t lo, std::size_t hi) {
            auto& cnt = counts[c];
            cnt.fill(0);
            for (std::size_t i = lo; i < hi; ++i) ++cnt[(static_cast<std::uint32_t>(key(records[i])) >> shift) & 0xFF];
        });
        // A pass where every key has the same digit moves nothing.
        bool trivial = false;
        for (std::size_t d = 0; d < 256 && !trivial; ++d) {
            std::size_t total = 0;
            for (std::size_t c = 0; c < n_chunks; ++c) total += counts[c][d];
            if (total == n) trivial = true;
            if (total != 0) break;
        }
        if (trivial) continue;
        std::size_t at = 0;
        for (std::size_t d = 0; d < 256; ++d)
            for (std::size_t c = 0; c < n_chunks; ++c) {
                const std::size_t cnt = counts[c][d];
                counts[c][d] = at;
                at += cnt;
            }
        parallel_chunks(n, kChunk, [&](std::size_t c, std::size_t lo, std::size_t hi) {
            auto& cursor = counts[c];
            for (std::size_t i = lo; i < hi; ++i)
                buffer[cursor[(static_cast<std::uint32_t>(key(records[i])) >> shift) & 0xFF]++] = records[i];
        });
        records.swap(buffer);
    }
}

// The runs [begin, end) of equal keys of a list sorted by key, in order.
template <class R, class Key>
std::vector<std::pair<std::size_t, std::size_t>> group_sorted_runs(const std::vector<R>& records, Key&& key) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t begin = 0;
    for (std::size_t i = 1; i <= records.size(); ++i) {
        if (i == records.size() || key(records[i]) != key(records[begin])) {
            runs.emplace_back(begin, i);
            begin = i;
        }
    }
    return runs;
}

}  // namespace quorvex::core
