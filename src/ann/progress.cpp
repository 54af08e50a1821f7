/*
 * Adds each batch to a shared atomic count and logs a progress line whenever the new total reaches
 * or crosses a multiple of 100000.
 */
#include "ann/progress.h"

#include "core/format.h"
#include "core/log.h"

namespace quorvex::ann {

void report_progress(std::atomic<std::uint64_t>& counter, std::uint64_t increment, std::uint64_t total) {
    const std::uint64_t old = counter.fetch_add(increment);
    const std::uint64_t now = old + increment;
    // Old 99990 plus 20 crosses 100000 and logs; fetch_add gives callers disjoint ranges, so
    // exactly one caller sees each crossing.
    if (old / 100000 == now / 100000) return;
    core::log_line("  Processed " + core::group_digits(now) + " / " + core::group_digits(total) + " samples.");
}

}  // namespace quorvex::ann
