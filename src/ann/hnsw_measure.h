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
