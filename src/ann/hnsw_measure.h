// Distances from one query vector to the stored nodes of an HNSW index,
// singly or four at a time (used by insertion and by the queries).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ann/hnsw.h"
#include "distance/kernels.h"

namespace quorvex::ann {

template <class T>
struct HnswMeasure {
    const HnswIndex<T>& index;
    const T* q;
    T q_norm;  // read for Cosine only

    T one(std::size_t x) const {
        const std::size_t dim = index.dim;
        switch (index.metric) {
            case core::DistanceMetric::SquaredEuclidean: return distance::squared_euclidean(index.row(x), q, dim);
            case core::DistanceMetric::Manhattan: return distance::manhattan(index.row(x), q, dim);
            case core::DistanceMetric::Cosine:
                return distance::cosine_distance(distance::dot(index.row(x), q, dim), index.norms[x], q_norm);
        }
        return T(0);
    }

    std::array<T, 4> four(const std::uint32_t* ids) const {
        const std::size_t dim = index.dim;
        const distance::Rows4<T> rows{index.row(ids[0]), index.row(ids[1]), index.row(ids[2]), index.row(ids[3])};
        switch (index.metric) {
            case core::DistanceMetric::SquaredEuclidean: return distance::squared_euclidean_x4(q, rows, dim);
            case core::DistanceMetric::Manhattan: return distance::manhattan_x4(q, rows, dim);
            case core::DistanceMetric::Cosine: {
                auto d = distance::dot_x4(q, rows, dim);
                for (std::size_t r = 0; r < 4; ++r) d[r] = distance::cosine_distance(d[r], index.norms[ids[r]], q_norm);
                return d;
            }
        }
        return {};
    }
};

// The ids of the `count` slots from `start` that were not visited yet, in
// slot order, now marked; an empty slot ends the list when `stop_at_empty`,
// else it is skipped. Their marks and rows are fetched ahead of use. Returns
// how many ids were written to `out` (room for `count`).
template <class T>
std::size_t gather_unvisited(const HnswIndex<T>& index, const AtomicIdStore& store, std::size_t start,
                             std::size_t count, bool stop_at_empty, VisitedMarks& visited, std::uint32_t* out) {
    std::size_t listed = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t u = store.load(start + j);
        if (u == kHnswEmpty) {
            if (stop_at_empty) break;
            continue;
        }
        visited.prefetch(u);
        out[listed++] = u;
    }
    std::size_t fresh = 0;
    for (std::size_t j = 0; j < listed; ++j) {
        const std::uint32_t u = out[j];
        if (!visited.mark(u)) continue;
        index.prefetch_rows(&u, 1);
        out[fresh++] = u;
    }
    return fresh;
}

// Asks for the rows of the filled slots among `count` from `start` (up to
// the first empty one), ahead of a scan that measures them one by one.
template <class T>
void prefetch_list_rows(const HnswIndex<T>& index, const AtomicIdStore& store, std::size_t start,
                        std::size_t count) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint32_t u = store.load(start + j);
        if (u == kHnswEmpty) break;
        index.prefetch_rows(&u, 1);
    }
}

// Offers the distances of `count` ids to `offer(distance, id)` in order,
// four at a time and the rest one by one.
template <class T, class Offer>
void offer_distances(const HnswMeasure<T>& measure, const std::uint32_t* ids, std::size_t count, Offer&& offer) {
    std::size_t g = 0;
    for (; g + 4 <= count; g += 4) {
        const auto d = measure.four(ids + g);
        for (std::size_t r = 0; r < 4; ++r) offer(d[r], ids[g + r]);
    }
    for (; g < count; ++g) offer(measure.one(ids[g]), ids[g]);
}

// Min-heap order of the candidate lists: the smaller (distance, id) first,
// NaN after every number.
template <class T>
inline bool hnsw_candidate_later(const std::pair<T, std::uint64_t>& a, const std::pair<T, std::uint64_t>& b) {
    return candidate_before(b.first, static_cast<std::size_t>(b.second), a.first, static_cast<std::size_t>(a.second));
}

// Borrows a thread's scratch for one search.
template <class T>
class ScratchLoan {
public:
    explicit ScratchLoan(HnswSearchScratch<T>& s) : s_(s) {
        QV_CHECK(!s_.borrowed, "HNSW search scratch borrowed twice");
        s_.borrowed = true;
    }
    ~ScratchLoan() { s_.borrowed = false; }
    ScratchLoan(const ScratchLoan&) = delete;
    ScratchLoan& operator=(const ScratchLoan&) = delete;

private:
    HnswSearchScratch<T>& s_;
};

}  // namespace quorvex::ann
