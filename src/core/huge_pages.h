// Large arrays that are read at random (the rows and neighbour lists of a
// graph index) are asked to live on transparent huge pages, so that each
// random access costs fewer address-translation misses. Only advice: where
// the system has no such pages, nothing changes.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::core {

// Advises the kernel to back the whole 2 MiB pages inside [p, p + bytes)
// with huge pages. Takes effect for pages touched after the call.
void advise_huge_pages(const void* p, std::size_t bytes);

// Gives `v` room for `n` elements, advised onto huge pages before the new
// room is first written (call it before filling the vector).
template <class T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace quorvex::core
