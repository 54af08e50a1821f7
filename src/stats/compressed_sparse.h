// The statistics library's compressed sparse matrix (CSR or CSC), the checks
// of parts received from outside and the parallel CSR to CSC conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

template <class T>
struct SparseCompressedData2 {
    std::vector<T> data;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> indptr;
    std::optional<std::vector<T>> data_2;
    std::pair<std::size_t, std::size_t> shape{0, 0};
    CompressedSparseFormat cs_type = CompressedSparseFormat::CSR;
};

// "csr" / "csc" in any letter case; anything else gives no format.
std::optional<CompressedSparseFormat> parse_compressed_sparse_format(const std::string& text);

// None when the parts are well-formed (lengths, indptr length, order, last
// entry), else the first failed rule's text.
std::optional<std::string> validate_compressed_parts(const std::vector<std::int32_t>& indptr,
                                                     std::size_t nnz_indices, std::size_t nnz_data,
                                                     std::size_t n_rows, std::size_t n_cols,
                                                     CompressedSparseFormat cs_type);

// Contiguous ranges [begin, end) of 0..n, one per worker of the pool.
std::vector<std::pair<std::size_t, std::size_t>> chunk_ranges_by_threads(std::size_t n);

// The same matrix stored by columns. The input must be CSR with a complete
// set of invariants; a malformed value gives MalformedCsr.
template <class T>
core::Result<SparseCompressedData2<T>, StatisticsError> csr_to_csc_parallel(const SparseCompressedData2<T>& matrix);

// CSC input comes back unchanged; CSR is converted (with a notice at
// verbosity 2).
core::Result<SparseCompressedData2<float>, StatisticsError> nmf_input_to_csc(SparseCompressedData2<float> matrix,
                                                                             int verbosity);

}  // namespace quorvex::stats
