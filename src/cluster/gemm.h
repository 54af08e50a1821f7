// The matrix-product step of the k-means code: dot products of a block of
// rows with a block of centroids, both stored row-major with a common stride.
#pragma once

#include <cstddef>
#include <vector>

namespace quorvex::cluster {

// Dense scratch matrix, column-major: one column per data row, one row per
// centroid of a block, so the products of one data row lie together.
template <class T>
struct ProductMatrix {
    std::size_t rows = 0;  // centroids
    std::size_t cols = 0;  // data rows
    std::vector<T> values;
    T operator()(std::size_t centroid, std::size_t row) const { return values[row * rows + centroid]; }
};

// product(j, i) = sum over the first `width` components of centroid j times
// row i. `rows` holds m vectors and `centroids` c vectors, each `stride`
// values apart; the buffer lengths are checked against m * stride and
// c * stride. The product runs on the calling thread only. `product` is
// reshaped when its shape differs from c x m, keeping its storage, so one
// matrix can serve many blocks.
template <class T>
void gemm_dot_block(const T* rows, std::size_t rows_len, std::size_t m, const T* centroids, std::size_t centroids_len,
                    std::size_t stride, std::size_t width, std::size_t c, ProductMatrix<T>& product);

// Gram matrix G = C C^T of k row-major centroids of d values, k x k
// row-major; computed in row blocks on the worker pool.
template <class T>
std::vector<T> gram_matrix(const T* centroids, std::size_t k, std::size_t d);

}  // namespace quorvex::cluster
