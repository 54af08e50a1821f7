/*
 * Rounds an address range inward to 2 MiB boundaries and asks Linux, through madvise, for huge
 * pages there; elsewhere it does nothing.
 */
#include "core/huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvex::core {

void advise_huge_pages(const void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // For a range starting at 3 MiB with 4 MiB of bytes, first = 4 MiB and last = 6 MiB.
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (p == nullptr || last <= first) return;
    // advice only: a refusal leaves ordinary pages
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace quorvex::core
