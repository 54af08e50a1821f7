// The progress line of the index queries: "  Processed N / TOTAL samples."
// whenever the shared count reaches or crosses a multiple of 100000.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvex::ann {

void report_progress(std::atomic<std::uint64_t>& counter, std::uint64_t increment, std::uint64_t total);

}  // namespace quorvex::ann
