// The exhaustive (brute-force) index: exact k nearest neighbours of every
// indexed point, among all indexed points (itself included).
//
// Two query strategies give the same neighbours (ties aside) and the same
// kernel distances:
//  - direct: every pair distance from the distance kernels, into a bounded
//    heap per point; used for the Manhattan metric and for fewer than
//    16 points per worker thread;
//  - product: squared Euclidean and cosine candidates from dense matrix
//    products of blocks of rows (columns centred first for squared
//    Euclidean, so large offsets do not cancel), 1.5x as many candidates as
//    needed per point, then re-ranked with the kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ann_error.h"
#include "core/dense_matrix.h"
#include "core/distance_metric.h"
#include "core/knn_result.h"
#include "core/result.h"

namespace quorvex::ann {

template <class T>
struct ExhaustiveIndex {
    std::vector<T> vectors;  // row-major, n x dim
    std::vector<T> norms;    // L2 norm per row for Cosine, else empty
    std::size_t dim = 0;
    std::size_t n = 0;
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;

    const T* row(std::size_t i) const { return vectors.data() + i * dim; }
};

// Parses `metric_text` (an unknown name prints the metric warning and uses
// squared Euclidean distance) and copies the data row-major.
template <class T>
ExhaustiveIndex<T> build_exhaustive_index(const core::DenseMatrix<T>& data, const std::string& metric_text);

// Every indexed point's min(k, n) nearest indexed points, ascending by
// (distance, index); distances (clamped at 0 from below) when return_dist.
// A matrix without columns is answered as n equal points (distance 0, or 1
// for cosine).
template <class T>
core::Result<core::KnnResult<T>, core::AnnError> query_exhaustive_index(const ExhaustiveIndex<T>& index,
                                                                        std::size_t k, bool return_dist,
                                                                        bool verbose);

// The distance between stored rows a and b in the index's metric.
template <class T>
T stored_pair_distance(const ExhaustiveIndex<T>& index, std::size_t a, std::size_t b);

// Rows per query chunk of the product path for n points and P threads.
std::size_t exhaustive_chunk_rows(std::size_t n, std::size_t threads);

// Candidates kept per point on the product path: ceil(1.5 * keep), at most n.
std::size_t exhaustive_candidate_cap(std::size_t keep, std::size_t n);

// True when a query of n points with this metric takes the product path.
bool exhaustive_uses_product_path(std::size_t n, core::DistanceMetric metric, std::size_t threads);

}  // namespace quorvex::ann
