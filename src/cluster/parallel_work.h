// Parallel loops that open a parallel region only when the work is large
// enough to pay for it. Results never depend on whether the loop ran in
// parallel: every task writes only its own outputs.
#pragma once

#include <cstddef>

#include "core/parallel.h"

namespace quorvex::cluster {

// Below about this many multiply-adds a loop runs on the calling thread.
inline constexpr double kParallelWork = 1 << 20;

// f(task) for task in [0, n_tasks); `work` estimates the total cost.
template <class F>
void for_tasks(std::size_t n_tasks, double work, F&& f) {
    if (work < kParallelWork || n_tasks < 2) {
        for (std::size_t t = 0; t < n_tasks; ++t) f(t);
        return;
    }
    core::parallel_for(0, n_tasks, [&f](std::size_t t) { f(t); }, 1);
}

// f(lo, hi) over consecutive blocks of `block` indices covering [0, n);
// `work_per_index` estimates the cost of one index.
template <class F>
void for_blocks(std::size_t n, std::size_t block, double work_per_index, F&& f) {
    if (n == 0) return;
    if (block == 0) block = 1;
    const std::size_t n_blocks = (n + block - 1) / block;
    for_tasks(n_blocks, work_per_index * static_cast<double>(n), [&](std::size_t b) {
        const std::size_t lo = b * block;
        const std::size_t hi = (n - lo < block) ? n : lo + block;
        f(lo, hi);
    });
}

}  // namespace quorvex::cluster
