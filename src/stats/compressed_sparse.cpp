/*
 * Parses a compressed sparse format name, checks externally received compressed parts, splits an
 * index range across the thread pool and converts CSR matrices to CSC. The conversion first checks
 * every structural invariant. It then counts each chunk of rows' entries per column in a
 * histogram. Prefix sums over those counts give the output indptr and each chunk's starting slot
 * in each column, so chunks scatter their entries in parallel into disjoint slots. Within each
 * column the row indices come out ascending.
 */
#include "stats/compressed_sparse.h"

#include <algorithm>

#include "core/log.h"
#include "core/parallel.h"
#include "core/text.h"

namespace quorvex::stats {

std::optional<CompressedSparseFormat> parse_compressed_sparse_format(const std::string& text) {
    const std::string s = core::lower_ascii(text);
    // Compared after lowercasing, so "CSR" and "Csr" are accepted too.
    if (s == "csr") return CompressedSparseFormat::CSR;
    if (s == "csc") return CompressedSparseFormat::CSC;
    return std::nullopt;
}

std::optional<std::string> validate_compressed_parts(const std::vector<std::int32_t>& indptr,
                                                     std::size_t nnz_indices, std::size_t nnz_data,
                                                     std::size_t n_rows, std::size_t n_cols,
                                                     CompressedSparseFormat cs_type) {
    if (nnz_indices != nnz_data) return std::string("indices and data must have the same length");
    // In CSR indptr indexes rows, in CSC columns.
    const std::size_t n_major = cs_type == CompressedSparseFormat::CSR ? n_rows : n_cols;
    if (indptr.size() != n_major + 1) return std::string("indptr length must be the major dimension plus one");
    // Entries are compared as uint32, so -1 reads as 4294967295 and a following 0 fails as
    // decreasing.
    for (std::size_t i = 1; i < indptr.size(); ++i)
        if (static_cast<std::uint32_t>(indptr[i]) < static_cast<std::uint32_t>(indptr[i - 1]))
            return std::string("indptr must be non-decreasing");
    if (static_cast<std::uint32_t>(indptr.back()) != static_cast<std::uint32_t>(nnz_indices))
        return std::string("the last indptr entry must equal the number of stored values");
    return std::nullopt;
}

std::vector<std::pair<std::size_t, std::size_t>> chunk_ranges_by_threads(std::size_t n) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (n == 0) return out;
    const std::size_t t = std::max<std::size_t>(core::num_threads(), 1);
    // Ceiling division. For example, n = 10 with 4 threads gives size 3 and ranges [0,3), [3,6),
    // [6,9), [9,10); n = 9 gives only three ranges.
    const std::size_t size = std::max<std::size_t>((n + t - 1) / t, 1);
    for (std::size_t b = 0; b < n; b += size) out.emplace_back(b, std::min(n, b + size));
    return out;
}

namespace {

// Every invariant the conversion relies on, in one pass; none when sound.
template <class T>
std::optional<const char*> csr_fault(const SparseCompressedData2<T>& m) {
    const std::size_t n_major = m.shape.first;
    const std::size_t n_minor = m.shape.second;
    const std::size_t nnz = m.indices.size();
    if (m.data.size() != nnz) return "indices and data must have the same length";
    if (m.data_2 && m.data_2->size() != nnz) return "data_2 must have the length of data";
    if (m.indptr.size() != n_major + 1) return "indptr length must be the major dimension plus one";
    // Safe to read: the length check above guarantees at least one entry.
    if (m.indptr[0] != 0) return "the first indptr entry must be 0";
    for (std::size_t i = 1; i < m.indptr.size(); ++i)
        if (m.indptr[i] < m.indptr[i - 1]) return "indptr must be non-decreasing";
    if (m.indptr.back() != nnz) return "the last indptr entry must equal the number of stored values";
    for (std::uint32_t j : m.indices)
        if (j >= n_minor) return "a column index is not below the number of columns";
    return std::nullopt;
}

}  // namespace

template <class T>
core::Result<SparseCompressedData2<T>, StatisticsError> csr_to_csc_parallel(const SparseCompressedData2<T>& m) {
    if (m.cs_type != CompressedSparseFormat::CSR) return core::make_err(StatisticsError::requires_csr());
    if (const auto fault = csr_fault(m)) return core::make_err(StatisticsError::malformed_csr(*fault));
    const std::size_t n_major = m.shape.first;
    const std::size_t n_minor = m.shape.second;
    const std::size_t nnz = m.indices.size();
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    // Below 2^20 stored values a single chunk is used, avoiding one n_minor-sized histogram per
    // thread.
    if (nnz < (std::size_t(1) << 20)) {
        if (n_major > 0) chunks.emplace_back(0, n_major);
    } else {
        chunks = chunk_ranges_by_threads(n_major);
    }
    const std::size_t n_chunks = chunks.size();
    // Row c holds chunk c's count of entries in each column; it is later rewritten in place as
    // start positions.
    std::vector<std::uint32_t> hist(n_chunks * n_minor, 0);
    std::vector<unsigned char> sorted(n_chunks, 1);
    core::parallel_for(0, n_chunks, [&](std::size_t c) {
        std::uint32_t* h = hist.data() + c * n_minor;
        bool ok = true;
        for (std::size_t r = chunks[c].first; r < chunks[c].second; ++r) {
            for (std::uint32_t p = m.indptr[r]; p < m.indptr[r + 1]; ++p) {
                ++h[m.indices[p]];
                // Records whether column indices strictly increase within every row of the chunk.
                if (p > m.indptr[r] && m.indices[p] <= m.indices[p - 1]) ok = false;
            }
        }
        sorted[c] = ok ? 1 : 0;
    });
    const bool all_sorted = std::all_of(sorted.begin(), sorted.end(), [](unsigned char s) { return s != 0; });
    SparseCompressedData2<T> out;
    out.shape = m.shape;
    out.cs_type = CompressedSparseFormat::CSC;
    out.indptr.assign(n_minor + 1, 0);
    for (std::size_t c = 0; c < n_chunks; ++c)
        for (std::size_t j = 0; j < n_minor; ++j) out.indptr[j + 1] += hist[c * n_minor + j];
    // For example, counts [2, 0, 3] give indptr [0, 2, 2, 5].
    for (std::size_t j = 0; j < n_minor; ++j) out.indptr[j + 1] += out.indptr[j];
    std::vector<std::uint32_t> cursor(out.indptr.begin(), out.indptr.begin() + static_cast<std::ptrdiff_t>(n_minor));
    for (std::size_t c = 0; c < n_chunks; ++c) {
        for (std::size_t j = 0; j < n_minor; ++j) {
            const std::uint32_t count = hist[c * n_minor + j];
            // Chunk c's slots in column j start after those of all earlier chunks. For example, a
            // column starting at 2 with one entry in chunk 0 gives chunk 0 slot 2 and chunk 1 slot
            // 3.
            hist[c * n_minor + j] = cursor[j];
            cursor[j] += count;
        }
    }
    out.data.assign(nnz, T(0));
    out.indices.assign(nnz, 0);
    if (m.data_2) out.data_2.emplace(nnz, T(0));
    // When every row is sorted, windows of 1024 columns keep writes within a band of the output.
    // An unsorted row such as [2000, 5] would defer column 5 to a later window, behind later rows'
    // column-5 entries, breaking row order. A single window over all columns writes each row
    // whole, in row order.
    const std::size_t window = all_sorted ? 1024 : std::max<std::size_t>(n_minor, 1);
    core::parallel_for(0, n_chunks, [&](std::size_t c) {
        std::uint32_t* pos = hist.data() + c * n_minor;
        const std::size_t r0 = chunks[c].first;
        const std::size_t r1 = chunks[c].second;
        // Per-row read cursors, kept across windows.
        std::vector<std::uint32_t> read(m.indptr.begin() + static_cast<std::ptrdiff_t>(r0),
                                        m.indptr.begin() + static_cast<std::ptrdiff_t>(r1));
        for (std::size_t w0 = 0; w0 < n_minor; w0 += window) {
            const std::size_t w1 = std::min(n_minor, w0 + window);
            for (std::size_t r = r0; r < r1; ++r) {
                std::uint32_t& p = read[r - r0];
                const std::uint32_t end = m.indptr[r + 1];
                while (p < end && m.indices[p] < w1) {
                    // The post-increment reserves the slot, so equal columns in one chunk take
                    // consecutive slots.
                    const std::uint32_t dst = pos[m.indices[p]]++;
                    out.indices[dst] = static_cast<std::uint32_t>(r);
                    out.data[dst] = m.data[p];
                    if (m.data_2) (*out.data_2)[dst] = (*m.data_2)[p];
                    ++p;
                }
            }
        }
    });
    return out;
}

core::Result<SparseCompressedData2<float>, StatisticsError> nmf_input_to_csc(SparseCompressedData2<float> matrix,
                                                                             int verbosity) {
    // CSC input is returned without any structural checks.
    if (matrix.cs_type == CompressedSparseFormat::CSC) return matrix;
    if (verbosity == 2) core::log_line("NMF: data was provided as CSR. Transposing to CSC.");
    return csr_to_csc_parallel(matrix);
}

// Explicit instantiations, since the template body is defined only in this file.
template core::Result<SparseCompressedData2<float>, StatisticsError> csr_to_csc_parallel(
    const SparseCompressedData2<float>&);
template core::Result<SparseCompressedData2<double>, StatisticsError> csr_to_csc_parallel(
    const SparseCompressedData2<double>&);

}  // namespace quorvex::stats
