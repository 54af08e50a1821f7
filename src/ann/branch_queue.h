// The best-first queue of the tree-forest searches: a binary max-heap of
// (priority, node) kept in an array, ordered by priority alone.
//
// A push appends and lifts the entry while it is strictly greater than its
// parent. A pop takes the top, moves the last entry to the top, sinks it to
// the bottom along the child of greater priority (the right child unless
// the left one is strictly greater) and then lifts it. Entries of equal
// priority therefore leave in the order these moves give, which the forest
// searches rely on to be reproducible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace quorvex::ann {

// Priority of a tree's root: every root leaves before any other branch.
inline constexpr double kRootPriority = std::numeric_limits<double>::max();

class BranchQueue {
public:
    struct Entry {
        double priority;
        std::uint32_t node;
    };

    void clear() { heap_.clear(); }
    void reserve(std::size_t n) { heap_.reserve(n); }
    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }

    void push(double priority, std::uint32_t node) {
        heap_.push_back({priority, node});
        lift(heap_.size() - 1);
    }

    // Takes the top entry; the queue must not be empty.
    Entry pop() {
        const Entry top = heap_.front();
        const Entry last = heap_.back();
        heap_.pop_back();
        const std::size_t len = heap_.size();
        if (len == 0) return top;
        // Sink a hole from the top to the bottom, then place the last entry
        // there and lift it.
        std::size_t pos = 0;
        for (;;) {
            const std::size_t left = 2 * pos + 1;
            if (left >= len) break;
            std::size_t child = left;
            if (left + 1 < len && !(heap_[left].priority > heap_[left + 1].priority)) child = left + 1;
            heap_[pos] = heap_[child];
            pos = child;
        }
        heap_[pos] = last;
        lift(pos);
        return top;
    }

private:
    void lift(std::size_t pos) {
        const Entry e = heap_[pos];
        while (pos > 0) {
            const std::size_t parent = (pos - 1) / 2;
            if (!(e.priority > heap_[parent].priority)) break;
            heap_[pos] = heap_[parent];
            pos = parent;
        }
        heap_[pos] = e;
    }

    std::vector<Entry> heap_;
};

}  // namespace quorvex::ann
