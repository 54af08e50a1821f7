/*
 * Reads the memory available to the process, either from /proc/meminfo or from a reader that can
 * be swapped in, returns freed heap pages to the system, and formats byte counts.
 */
#include "core/memory.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvex::core {

namespace {

// Atomic, so a reader installed on one thread is seen by calls on others; null selects
// /proc/meminfo.
std::atomic<AvailableMemoryReader> g_reader{nullptr};

}  // namespace

void set_available_memory_reader(AvailableMemoryReader reader) { g_reader.store(reader); }

void release_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::optional<std::uint64_t> available_memory_bytes() {
    if (const AvailableMemoryReader reader = g_reader.load()) return reader();
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        // Skips the 13 characters of the "MemAvailable:" prefix.
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib)) return std::nullopt;
        // The figure is in kB units, which are multiplied by 1024.
        return kib * 1024u;
    }
    return std::nullopt;
}

std::string format_bytes(double bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    // 6.4e9 is divided three times to give "6.40 GB"; the loop stops at TB.
    while (bytes >= 1000.0 && u < 4) {
        bytes /= 1000.0;
        ++u;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %s", bytes, units[u]);
    return buf;
}

}  // namespace quorvex::core
