/*
 * Sizes and builds the striped lock table and allocates the atomic id store that holds neighbour
 * lists. striped_lock_cell_count gives a power-of-two cell count, and new_striped_lock_table turns
 * it into the shift that cell_of uses.
 */
#include "ann/striped_lock.h"

#include <new>

#include "core/fault.h"
#include "core/huge_pages.h"

namespace quorvex::ann {

std::optional<std::uint64_t> striped_lock_cell_count(std::uint64_t threads, std::uint64_t m) {
    std::uint64_t c = 0;
    if (__builtin_mul_overflow(threads, std::uint64_t{4}, &c) || __builtin_mul_overflow(c, m, &c))
        return std::nullopt;
    if (c <= 256) return 256;
    // Doubling from 256 past 2^63 would wrap. For example, threads 2 and m 100 give 800, which
    // rounds up to 1024.
    if (c > (std::uint64_t{1} << 63)) return std::nullopt;
    std::uint64_t cells = 256;
    while (cells < c) cells <<= 1;
    return cells;
}

StripedLockTable new_striped_lock_table(std::uint64_t threads, std::uint64_t m) {
    const auto cells = striped_lock_cell_count(threads, m);
    QV_CHECK(cells.has_value(), "lock table size overflows");
    QV_CHECK(*cells <= (std::uint64_t{1} << 58), "lock table size overflows");
    StripedLockTable table;
    table.cells_.reset(new (std::nothrow) StripedLockTable::Cell[static_cast<std::size_t>(*cells)]);
    if (!table.cells_) throw std::bad_alloc();
    table.count_ = static_cast<std::size_t>(*cells);
    unsigned log2 = 0;
    while ((std::uint64_t{1} << log2) < *cells) ++log2;
    // With 1024 cells, log2 is 10 and the shift is 54, so cell_of keeps the top 10 bits of the
    // hash, giving 0 .. 1023.
    table.shift_ = 64 - log2;
    return table;
}

AtomicIdStore::AtomicIdStore(std::size_t size) {
    if (size == 0) return;
    slots_.reset(new (std::nothrow) std::atomic<std::uint32_t>[size]);
    if (!slots_) throw std::bad_alloc();
    core::advise_huge_pages(slots_.get(), size * sizeof(std::atomic<std::uint32_t>));
    size_ = size;
    // Every slot starts as kEmpty, so unwritten list entries read as absent.
    for (std::size_t i = 0; i < size; ++i) slots_[i].store(kEmpty, std::memory_order_relaxed);
}

}  // namespace quorvex::ann
