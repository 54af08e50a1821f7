// Bounded candidate sets of the neighbour searches.
//
// Both keep candidates (distance, index) in one total order: by distance,
// NaN after every number, then by index (the smaller index wins a tie).
// KnnHeap keeps the k smallest candidates offered, as a max-heap whose root
// is the worst kept; a NaN candidate is accepted only while the heap is not
// full and is the first to be pushed out. SortedBuffer keeps its entries
// sorted and inserts directly.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace quorvex::ann {

// True when (da, ia) comes before (db, ib) in the order above.
template <class T>
inline bool candidate_before(T da, std::size_t ia, T db, std::size_t ib) {
    const bool na = std::isnan(da), nb = std::isnan(db);
    if (na != nb) return nb;                    // a number precedes a NaN
    if (!na && da != db) return da < db;
    return ia < ib;
}

template <class T>
class KnnHeap {
public:
    explicit KnnHeap(std::size_t k = 0) { reset(k); }

    // Empties the heap for another query; storage is kept.
    void reset(std::size_t k) {
        k_ = k;
        dists_.clear();
        indices_.clear();
        dists_.reserve(k);
        indices_.reserve(k);
        worst_ = std::numeric_limits<T>::infinity();
    }

    std::size_t size() const { return dists_.size(); }
    std::size_t bound() const { return k_; }
    bool full() const { return dists_.size() == k_; }
    // +infinity until the heap is full, then the worst kept distance (which
    // may be NaN). A candidate with d > worst() can never enter.
    T worst() const { return worst_; }

    // Offers one candidate.
    void push(T d, std::size_t i) {
        if (k_ == 0) return;
        if (dists_.size() < k_) {
            dists_.push_back(d);
            indices_.push_back(i);
            sift_up(dists_.size() - 1);
            if (dists_.size() == k_) worst_ = dists_[0];
            return;
        }
        if (std::isnan(d)) return;
        if (!candidate_before(d, i, dists_[0], indices_[0])) return;
        dists_[0] = d;
        indices_[0] = i;
        sift_down(dists_.size());
        worst_ = dists_[0];
    }

    // Consumes the heap: indices and distances in ascending order.
    std::pair<std::vector<std::size_t>, std::vector<T>> into_sorted() {
        for (std::size_t e = dists_.size(); e > 1; --e) {
            std::swap(dists_[0], dists_[e - 1]);
            std::swap(indices_[0], indices_[e - 1]);
            sift_down(e - 1);
        }
        auto out = std::make_pair(std::move(indices_), std::move(dists_));
        reset(k_);
        return out;
    }

    // Sorts the kept pairs ascending in place, keeping the storage; read
    // them with dist_at / index_at, then reset() before the next use.
    void sort_in_place() {
        for (std::size_t e = dists_.size(); e > 1; --e) {
            std::swap(dists_[0], dists_[e - 1]);
            std::swap(indices_[0], indices_[e - 1]);
            sift_down(e - 1);
        }
    }
    T dist_at(std::size_t j) const { return dists_[j]; }
    std::size_t index_at(std::size_t j) const { return indices_[j]; }

private:
    void sift_up(std::size_t p) {
        const T d = dists_[p];
        const std::size_t i = indices_[p];
        while (p > 0) {
            const std::size_t q = (p - 1) / 2;
            if (!candidate_before(dists_[q], indices_[q], d, i)) break;
            dists_[p] = dists_[q];
            indices_[p] = indices_[q];
            p = q;
        }
        dists_[p] = d;
        indices_[p] = i;
    }

    void sift_down(std::size_t end) {
        const T d = dists_[0];
        const std::size_t i = indices_[0];
        std::size_t p = 0, child = 1;
        while (child < end) {
            if (child + 1 < end && candidate_before(dists_[child], indices_[child], dists_[child + 1],
                                                    indices_[child + 1]))
                ++child;
            if (!candidate_before(d, i, dists_[child], indices_[child])) break;
            dists_[p] = dists_[child];
            indices_[p] = indices_[child];
            p = child;
            child = 2 * p + 1;
        }
        dists_[p] = d;
        indices_[p] = i;
    }

    std::vector<T> dists_;
    std::vector<std::size_t> indices_;
    std::size_t k_ = 0;
    T worst_ = std::numeric_limits<T>::infinity();
};

// A list of (distance, index) pairs kept in ascending order, at most k long
// (k is given with every insertion). An equal pair is inserted in front of
// its twin while there is room; a full buffer takes a pair only when it comes
// before the last entry, which then drops out.
template <class T>
struct SortedBuffer {
    std::vector<std::pair<T, std::size_t>> entries;

    void insert(T d, std::size_t i, std::size_t k) {
        const std::size_t len = entries.size();
        if (len >= k) {
            if (len == 0) return;
            const auto& last = entries.back();
            if (!candidate_before(d, i, last.first, last.second)) return;
            entries.pop_back();
        }
        // first position whose entry does not come before (d, i)
        std::size_t lo = 0, hi = entries.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (candidate_before(entries[mid].first, entries[mid].second, d, i))
                lo = mid + 1;
            else
                hi = mid;
        }
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(lo), std::make_pair(d, i));
    }

    std::size_t size() const { return entries.size(); }
};

}  // namespace quorvex::ann
