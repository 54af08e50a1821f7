// Union-find over 0 .. n-1 with path halving: by rank (the one the spanning
// tree and the cluster labelling use) and by size. On a tie the first
// argument's root stays the root. An element of n or more is an internal
// fault.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/fault.h"

namespace quorvex::evoc {

namespace detail {

inline std::size_t halving_find(std::vector<std::size_t>& parent, std::size_t x) {
    QV_CHECK(x < parent.size(), "disjoint set: element " + std::to_string(x) + " out of range");
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

}  // namespace detail

class DisjointSet {
public:
    explicit DisjointSet(std::size_t n) : parent_(n), rank_(n, 0) {
        for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
    }
    std::size_t find(std::size_t x) { return detail::halving_find(parent_, x); }
    bool unite(std::size_t a, std::size_t b) {
        const std::size_t ra = find(a), rb = find(b);
        if (ra == rb) return false;
        if (rank_[ra] < rank_[rb]) {
            parent_[ra] = rb;
        } else if (rank_[rb] < rank_[ra]) {
            parent_[rb] = ra;
        } else {
            parent_[rb] = ra;
            ++rank_[ra];
        }
        return true;
    }
    bool same_set(std::size_t a, std::size_t b) { return find(a) == find(b); }
    std::size_t rank(std::size_t x) const { return rank_.at(x); }

private:
    std::vector<std::size_t> parent_;
    std::vector<std::size_t> rank_;
};

class SizedDisjointSet {
public:
    explicit SizedDisjointSet(std::size_t n) : parent_(n), size_(n, 1) {
        for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
    }
    std::size_t find(std::size_t x) { return detail::halving_find(parent_, x); }
    bool unite(std::size_t a, std::size_t b) {
        const std::size_t ra = find(a), rb = find(b);
        if (ra == rb) return false;
        if (size_[ra] < size_[rb]) {
            parent_[ra] = rb;
            size_[rb] += size_[ra];
        } else {
            parent_[rb] = ra;
            size_[ra] += size_[rb];
        }
        return true;
    }
    std::size_t set_size(std::size_t x) { return size_[find(x)]; }

private:
    std::vector<std::size_t> parent_;
    std::vector<std::size_t> size_;
};

}  // namespace quorvex::evoc
