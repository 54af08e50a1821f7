// The row-compressed graph algebra of EVoC's multilevel start: partition
// indicators, coarsening products, row and column normalisations, and dense
// coordinates pushed through a sparse operator. Within every row the columns
// ascend without repeats; entries holding 0 are kept.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/dense_matrix.h"
#include "graph/adjacency.h"
#include "graph/coo_matrix.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::evoc {

// The fuzzy graph in triplet form, as the pipeline hands it over.
template <class T>
using CooGraph = graph::CooMatrix<T>;

template <class T>
struct CsrGraph {
    linalg::CompressedSparseMatrix<T> csr;  // always in CSR format

    std::size_t rows() const { return csr.nrow; }
    std::size_t cols() const { return csr.ncol; }
    std::pair<std::size_t, std::size_t> shape() const { return {csr.nrow, csr.ncol}; }
    const std::vector<std::size_t>& indptr() const { return csr.indptr; }
    const std::vector<std::size_t>& indices() const { return csr.indices; }
    const std::vector<T>& values() const { return csr.data; }
    std::size_t nnz() const { return csr.data.size(); }

    // n x n; triplets ordered by (row, column, input position), repeated
    // pairs summed in that order. A row or column index of n or more, or
    // index vectors shorter than the values, are internal faults.
    static CsrGraph from_coo(const CooGraph<T>& coo);

    // n x n_clusters with a single 1 per row at the row's label (labels are
    // not checked against n_clusters).
    static CsrGraph from_labels(const std::vector<std::size_t>& labels, std::size_t n_clusters);

    // Counting transpose; rows of the result ascend.
    CsrGraph transpose() const;

    // this x b, rows on the worker pool; every touched column is stored, also
    // when it sums to 0. Fault "Dimension mismatch: (r x c) * (r x c)".
    CsrGraph matmul(const CsrGraph& b) const;

    // Element-wise product over the common pattern. Fault "Shape mismatch
    // for element-wise multiply".
    CsrGraph hadamard(const CsrGraph& b) const;

    // Column c scaled by 1 / sqrt(sum of squares) when that sum is positive.
    CsrGraph l2_normalise_columns() const;

    // Row scaled by 1 / (sum of absolute values) when that sum is positive.
    CsrGraph l1_normalise_rows() const;

    // Values below lo become lo, above hi become hi; NaN stays.
    void clamp_values(T lo, T hi);

    graph::AdjacencyLists<T> to_adjacency() const;

    // this x m for any strides of m; a new column-major rows() x m.ncol()
    // matrix. Fault "Dimension mismatch: CSR cols c vs Mat rows r".
    core::DenseMatrix<T> mul_dense(const core::DenseMatrix<T>& m) const;
};

// One matrix row per list element, as many columns as the first row has; an
// empty list gives 0 x 0, a shorter row is an internal fault.
template <class T>
core::DenseMatrix<T> dense_from_rows(const std::vector<std::vector<T>>& rows);

// The rows of m as vectors.
template <class T>
std::vector<std::vector<T>> dense_to_rows(const core::DenseMatrix<T>& m);

}  // namespace quorvex::evoc
