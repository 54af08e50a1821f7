// Striped spin locks for the writers of the graph indexes' neighbour lists.
//
// A power-of-two table of flags, each alone on a cache line; node v uses the
// cell picked by the high bits of a Fibonacci hash of v, so distinct nodes
// may share a cell. A thread holds at most one cell at a time, so no lock
// order is needed. Taking a cell exchanges its flag with 1 until the old
// value was 0, with the processor's pause hint between attempts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorvex::ann {

// The processor's spin-wait hint (nothing where there is none).
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Number of cells for `threads` workers writing lists of `m` slots: 256 when
// 4 x threads x m is at most 256, else the smallest power of two at least
// that; no value when the product or its power of two overflows 64 bits.
std::optional<std::uint64_t> striped_lock_cell_count(std::uint64_t threads, std::uint64_t m);

class StripedLockTable {
public:
    struct alignas(64) Cell {
        std::atomic<std::uint8_t> flag{0};
    };

    StripedLockTable() = default;

    std::size_t cell_count() const { return count_; }
    unsigned shift() const { return shift_; }
    std::size_t cell_of(std::uint64_t v) const {
        return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ULL) >> shift_);
    }

    void acquire(std::uint64_t v) {
        auto& flag = cells_[cell_of(v)].flag;
        while (flag.exchange(1, std::memory_order_acquire) != 0) spin_pause();
    }
    void release(std::uint64_t v) { cells_[cell_of(v)].flag.store(0, std::memory_order_release); }

    friend StripedLockTable new_striped_lock_table(std::uint64_t threads, std::uint64_t m);

private:
    std::unique_ptr<Cell[]> cells_;
    std::size_t count_ = 0;
    unsigned shift_ = 64;
};

// The table sized by striped_lock_cell_count; a size that overflows is an
// internal fault and a failed allocation throws std::bad_alloc.
StripedLockTable new_striped_lock_table(std::uint64_t threads, std::uint64_t m);

// Holds node v's cell for the lifetime of the guard.
class CellGuard {
public:
    CellGuard(StripedLockTable& table, std::uint64_t v) : table_(table), v_(v) { table_.acquire(v_); }
    ~CellGuard() { table_.release(v_); }
    CellGuard(const CellGuard&) = delete;
    CellGuard& operator=(const CellGuard&) = delete;

private:
    StripedLockTable& table_;
    std::uint64_t v_;
};

// A fixed-length array of 32-bit node ids, each slot a relaxed atomic, for
// neighbour lists that are read while other threads rewrite them.
class AtomicIdStore {
public:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    AtomicIdStore() = default;
    // `size` slots, all empty; a failed allocation throws std::bad_alloc.
    explicit AtomicIdStore(std::size_t size);

    std::size_t size() const { return size_; }
    std::uint32_t load(std::size_t i) const { return slots_[i].load(std::memory_order_relaxed); }
    void store(std::size_t i, std::uint32_t id) { slots_[i].store(id, std::memory_order_relaxed); }
    // Asks the processor to bring slot i into the cache (no effect on values).
    void prefetch(std::size_t i) const { __builtin_prefetch(&slots_[i]); }

private:
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;
    std::size_t size_ = 0;
};

}  // namespace quorvex::ann
