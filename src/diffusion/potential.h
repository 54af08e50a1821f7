// The PHATE potential of a powered diffusion operator and the dense matrix of
// distances between its rows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/distance_metric.h"
#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::diffusion {

// Symmetric r x r distances, row-major.
template <class T>
struct DistanceMatrix {
    std::vector<T> values;
    std::size_t n = 0;
    T at(std::size_t i, std::size_t j) const { return values[i * n + j]; }
};

// matrix^t, then every stored p transformed: -ln(clamp(p, 0, 1) + 1e-7) for
// gamma = 1 (NaN clamps to 1), nothing for gamma = -1 (both within 1e-10),
// p^c / c with c = (1 - gamma) / 2 otherwise. Errors of the power.
template <class T>
core::Result<linalg::CompressedSparseMatrix<T>, core::EmbeddingError> compute_potential(
    const linalg::CompressedSparseMatrix<T>& matrix, std::size_t t, T gamma);

// The transform of `compute_potential` on an already powered matrix, in
// place (the matrix must be CSR unless gamma = -1).
template <class T>
void transform_potential(linalg::CompressedSparseMatrix<T>& m, T gamma);

// The transform of a probability of 0 where it is finite: -ln(1e-7) for the
// logarithmic potential, 0 otherwise (also for gamma > 1, where the transform
// of 0 is infinite and unstored entries count as 0).
template <class T>
T unstored_potential(T gamma);

// Row i of a CSR matrix as ncol values, `fill` where nothing is stored (a
// column stored twice keeps the later value).
template <class T>
std::vector<T> csr_row_to_dense(const linalg::CompressedSparseMatrix<T>& matrix, std::size_t i, T fill = T(0));

// Distances between the rows of U made dense with `fill` in unstored columns:
// Euclidean for SquaredEuclidean, 1 - cos for Cosine (0 when a row has norm
// 0). Computed row by row into the symmetric result (zero diagonal).
// Errors: InvalidInput when the memory for the dense rows and the result is
// not available, or when a distance is not finite. Manhattan and a non-CSR U
// are internal faults.
template <class T>
core::Result<DistanceMatrix<T>, core::EmbeddingError> potential_distances(const linalg::CompressedSparseMatrix<T>& u,
                                                                          core::DistanceMetric metric,
                                                                          T fill = T(0));

// Bytes the quadratic steps of PHATE hold at their peak for an n x n
// operator (of all points, or of the landmarks) with nnz stored entries
// diffused to t (t of 2 or more stands for any such t): the powering, the
// potential (the powered operator transformed in place) beside its dense
// rows and the distances, and the distances beside the double-centred
// square of classic MDS (also inside SGD-MDS). A powered operator is taken
// as filled in.
template <class T>
double full_road_peak_bytes(std::size_t n, std::size_t nnz, std::size_t t);

// An InvalidInput error when `bytes` exceed the available memory (none when
// it cannot be read or suffices). `what` names the buffer.
core::Result<core::Unit, core::EmbeddingError> check_available_memory(double bytes, const std::string& what);

}  // namespace quorvex::diffusion
