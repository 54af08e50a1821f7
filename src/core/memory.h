// The memory the system could still hand to this process, where it can be
// read (Linux MemAvailable).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::core {

// Bytes of MemAvailable in /proc/meminfo; none when it cannot be read.
std::optional<std::uint64_t> available_memory_bytes();

// Replaces the source of `available_memory_bytes` (tests fake a small
// figure through it); nullptr restores /proc/meminfo.
using AvailableMemoryReader = std::optional<std::uint64_t> (*)();
void set_available_memory_reader(AvailableMemoryReader reader);

// Hands the allocator's free pages back to the system (glibc: malloc_trim);
// nothing elsewhere. Many small blocks freed at once (neighbour lists, one
// per point, allocated on the workers) otherwise stay resident in the
// workers' heaps, where the large arrays of the next stage cannot use them.
void release_free_heap();

// "6.40 GB", "512.00 MB" (powers of 1000).
std::string format_bytes(double bytes);

}  // namespace quorvex::core
