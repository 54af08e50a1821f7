// Multilevel start of the node embedding: a graph of more than 63 nodes is
// partitioned by label propagation, its groups form a coarser graph that is
// laid out recursively, refined by a short optimiser run and projected back
// onto the nodes; a graph of 63 nodes or fewer is laid out from an SVD of
// its data rows, or from random unit directions without usable data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/dense_matrix.h"
#include "evoc/csr_graph.h"

namespace quorvex::evoc {

// min(n, max(256, floor(8 sqrt(n))), 16384).
std::size_t label_prop_partitions(std::size_t n);

// Rows of `dim` values, one per node of the fuzzy graph. `data`, when given,
// holds one sample per node (any strides; read in place).
template <class T>
std::vector<std::vector<T>> label_prop_init(const CooGraph<T>& graph, std::size_t dim,
                                            const core::DenseMatrix<T>* data, std::uint64_t seed, unsigned verbose);

// One level of the hierarchy (and, recursively, the levels below it). A
// large level needs exactly n data rows when data is given (internal fault
// otherwise) and at least one partition. Every returned row holds `dim`
// values: a small level with fewer nodes than `dim` completes its SVD
// coordinates with small draws of its generator.
template <class T>
std::vector<std::vector<T>> multilevel_label_prop(const CsrGraph<T>& graph, std::size_t dim,
                                                  const core::DenseMatrix<T>* data, std::size_t n_iter,
                                                  std::size_t n_partitions, std::uint64_t seed, unsigned verbose);

}  // namespace quorvex::evoc
