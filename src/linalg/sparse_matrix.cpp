/*
 * Builds, checks, converts and transposes CSR and CSC matrices, including from COO triples and
 * per-row lists. CSR and CSC conversions share one counting-sort pass over the compressed arrays.
 * coo_to_csr counting-sorts by row, then stable-sorts by column inside each row. Inconsistent
 * input stops at a QV_CHECK. Long index scans use parallel_fold over fixed chunks combined by AND,
 * so their outcome does not depend on the thread count.
 */
#include "linalg/sparse_matrix.h"

#include <algorithm>
#include <string>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::linalg {

namespace {

// Chunk length of the parallel range scans.
constexpr std::size_t kCheckChunk = 1 << 16;

// Counts entries per row into a fresh indptr and turns it into offsets.
std::vector<std::size_t> row_offsets(const std::vector<std::size_t>& rows, std::size_t n) {
    // Rows must already be below n. Example: rows {2, 0, 2} with n = 3 give counts {0, 1, 0, 2}
    // and offsets {0, 1, 1, 3}.
    std::vector<std::size_t> indptr(n + 1, 0);
    for (std::size_t r : rows) indptr[r + 1] += 1;
    for (std::size_t m = 0; m < n; ++m) indptr[m + 1] += indptr[m];
    return indptr;
}

}  // namespace

template <class T>
void validate_compressed(const CompressedSparseMatrix<T>& m, const char* what) {
    const std::size_t major = m.major_count();
    const std::size_t minor = m.minor_count();
    const std::string prefix(what);
    // The length is checked first because the next checks read indptr[major].
    QV_CHECK(m.indptr.size() == major + 1, prefix + ": indptr has " + std::to_string(m.indptr.size()) +
                                               " entries, expected " + std::to_string(major + 1));
    QV_CHECK(m.indices.size() == m.data.size(), prefix + ": indices and data differ in length");
    QV_CHECK(m.indptr[0] == 0 && m.indptr[major] == m.data.size(), prefix + ": indptr does not span the data");
    for (std::size_t l = 0; l < major; ++l)
        QV_CHECK(m.indptr[l] <= m.indptr[l + 1], prefix + ": indptr decreases at line " + std::to_string(l));
    // Only the index range is checked; the order of indices inside a line and repeated indices
    // pass.
    const bool ok = core::parallel_fold(
        m.indices.size(), kCheckChunk, true,
        [&](std::size_t lo, std::size_t hi) {
            for (std::size_t p = lo; p < hi; ++p)
                if (m.indices[p] >= minor) return false;
            return true;
        },
        [](bool a, bool b) { return a && b; });
    QV_CHECK(ok, prefix + ": stored index out of range (must be below " + std::to_string(minor) + ")");
}

template <class T>
CompressedSparseMatrix<T> csr_from_parts(const std::vector<T>& data, const std::vector<std::size_t>& indices,
                                         const std::vector<std::size_t>& indptr, std::size_t nrow, std::size_t ncol) {
    CompressedSparseMatrix<T> m;
    // The arrays are copied as given, with no check; validate_compressed can be run on the result.
    m.data = data;
    m.indices = indices;
    m.indptr = indptr;
    m.nrow = nrow;
    m.ncol = ncol;
    m.format = SparseFormat::CSR;
    return m;
}

template <class T>
CompressedSparseMatrix<T> coo_to_csr(const CooMatrix<T>& coo) {
    const std::size_t nnz = coo.values.size();
    const std::size_t n = coo.n;
    QV_CHECK(coo.rows.size() == nnz && coo.cols.size() == nnz,
             "coo_to_csr: rows, cols and values differ in length");
    const bool in_range = core::parallel_fold(
        nnz, kCheckChunk, true,
        [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i)
                if (coo.rows[i] >= n || coo.cols[i] >= n) return false;
            return true;
        },
        [](bool a, bool b) { return a && b; });
    QV_CHECK(in_range, "coo_to_csr: row or column index out of range (must be below " + std::to_string(n) + ")");

    // Order test over adjacent pairs.
    const bool sorted = nnz < 2 || core::parallel_fold(
                                       nnz - 1, kCheckChunk, true,
                                       [&](std::size_t lo, std::size_t hi) {
                                           for (std::size_t i = lo; i < hi; ++i) {
                                               const std::size_t r0 = coo.rows[i], r1 = coo.rows[i + 1];
                                               // Equal adjacent (row, column) pairs pass, so
                                               // repeated coordinates stay as separate stored
                                               // entries.
                                               if (r0 > r1 || (r0 == r1 && coo.cols[i] > coo.cols[i + 1]))
                                                   return false;
                                           }
                                           return true;
                                       },
                                       [](bool a, bool b) { return a && b; });

    CompressedSparseMatrix<T> out;
    out.nrow = n;
    out.ncol = n;
    out.format = SparseFormat::CSR;
    out.indptr = row_offsets(coo.rows, n);
    // Already ordered input is copied straight into place, with indptr taken from the row counts.
    if (sorted) {
        out.data = coo.values;
        out.indices = coo.cols;
        return out;
    }

    // Stable counting sort by row, then a stable sort by column inside each
    // row: the order is (row, column, input position) for any thread count.
    std::vector<std::size_t> order(nnz);
    {
        std::vector<std::size_t> next(out.indptr.begin(), out.indptr.end() - 1);
        // next[r] starts at the first slot of row r, so input positions fall into their row's
        // slice in input order.
        for (std::size_t i = 0; i < nnz; ++i) order[next[coo.rows[i]]++] = i;
    }
    out.indices.resize(nnz);
    out.data.resize(nnz);
    core::parallel_for(
        0, n,
        [&](std::size_t r) {
            // Each row touches only its own slice of order, indices and data. Example: rows {1, 0,
            // 1} and cols {2, 5, 0} give indptr {0, 1, 3} and buckets {1} and {0, 2}. Column
            // sorting turns the second bucket into {2, 0}, hence indices {5, 0, 2}.
            const auto first = order.begin() + static_cast<std::ptrdiff_t>(out.indptr[r]);
            const auto last = order.begin() + static_cast<std::ptrdiff_t>(out.indptr[r + 1]);
            std::stable_sort(first, last, [&](std::size_t a, std::size_t b) { return coo.cols[a] < coo.cols[b]; });
            for (std::size_t p = out.indptr[r]; p < out.indptr[r + 1]; ++p) {
                out.indices[p] = coo.cols[order[p]];
                out.data[p] = coo.values[order[p]];
            }
        },
        256);
    return out;
}

namespace {

template <class T>
CompressedSparseMatrix<T> transpose_format(const CompressedSparseMatrix<T>& m, SparseFormat target) {
    const std::size_t major = m.major_count();
    const std::size_t minor = m.minor_count();
    QV_CHECK(m.indptr.size() == major + 1, "sparse format conversion: indptr has the wrong length");
    QV_CHECK(m.indices.size() == m.data.size() && m.indptr[major] <= m.data.size(),
             "sparse format conversion: indptr runs past the data");
    CompressedSparseMatrix<T> out;
    out.nrow = m.nrow;
    out.ncol = m.ncol;
    out.format = target;
    // Stored values after indptr[major] are ignored.
    const std::size_t nnz = m.indptr[major];
    out.indptr.assign(minor + 1, 0);
    // Entries are counted per old minor index, and the counts become the offsets of the new major
    // lines.
    for (std::size_t p = 0; p < nnz; ++p) {
        QV_CHECK(m.indices[p] < minor, "sparse format conversion: stored index out of range");
        out.indptr[m.indices[p] + 1] += 1;
    }
    for (std::size_t j = 0; j < minor; ++j) out.indptr[j + 1] += out.indptr[j];
    std::vector<std::size_t> next(out.indptr.begin(), out.indptr.end() - 1);
    out.data.resize(nnz);
    out.indices.resize(nnz);
    // Old lines are visited in increasing order, so indices inside each new line come out
    // ascending. Example: CSR rows {(1, a)} and {(0, b), (1, c)} of a 2 x 3 matrix give CSC indptr
    // {0, 1, 3, 3}, data {b, a, c} and indices {1, 0, 1}.
    for (std::size_t l = 0; l < major; ++l) {
        QV_CHECK(m.indptr[l] <= m.indptr[l + 1], "sparse format conversion: indptr decreases");
        for (std::size_t p = m.indptr[l]; p < m.indptr[l + 1]; ++p) {
            const std::size_t q = next[m.indices[p]]++;
            out.data[q] = m.data[p];
            out.indices[q] = l;
        }
    }
    return out;
}

}  // namespace

template <class T>
CompressedSparseMatrix<T> to_csr(const CompressedSparseMatrix<T>& m) {
    // Already in the target format: a copy is returned.
    if (m.format == SparseFormat::CSR) return m;
    return transpose_format(m, SparseFormat::CSR);
}

template <class T>
CompressedSparseMatrix<T> to_csc(const CompressedSparseMatrix<T>& m) {
    if (m.format == SparseFormat::CSC) return m;
    return transpose_format(m, SparseFormat::CSC);
}

template <class T>
CompressedSparseMatrix<T> switch_format(const CompressedSparseMatrix<T>& m) {
    return m.format == SparseFormat::CSR ? to_csc(m) : to_csr(m);
}

template <class T>
core::DenseMatrix<T> sparse_to_dense(const CompressedSparseMatrix<T>& m) {
    const std::size_t major = m.major_count();
    const std::size_t minor = m.minor_count();
    QV_CHECK(m.indptr.size() == major + 1, "sparse_to_dense: indptr has the wrong length");
    QV_CHECK(m.indices.size() == m.data.size() && m.indptr[major] <= m.data.size(),
             "sparse_to_dense: indptr runs past the data");
    core::DenseMatrix<T> out(m.nrow, m.ncol);
    const bool csr = m.is_csr();
    for (std::size_t l = 0; l < major; ++l) {
        QV_CHECK(m.indptr[l] <= m.indptr[l + 1], "sparse_to_dense: indptr decreases");
        for (std::size_t p = m.indptr[l]; p < m.indptr[l + 1]; ++p) {
            const std::size_t j = m.indices[p];
            QV_CHECK(j < minor, "sparse_to_dense: stored index out of range");
            // Entries are assigned, not added, so a coordinate stored twice keeps the later value.
            if (csr)
                out.at(l, j) = m.data[p];
            else
                out.at(j, l) = m.data[p];
        }
    }
    return out;
}

template <class T>
std::vector<std::array<T, 2>> coordinate_rows(const std::vector<std::vector<T>>& columns, std::size_t start,
                                              std::size_t end) {
    std::vector<std::array<T, 2>> out;
    // An empty or reversed range returns before the column checks.
    if (end <= start) return out;
    QV_CHECK(columns.size() >= 2, "coordinate_rows needs at least two columns");
    QV_CHECK(columns[0].size() >= end && columns[1].size() >= end, "coordinate_rows: column shorter than the range");
    out.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) out.push_back({columns[0][i], columns[1][i]});
    return out;
}

template <class T>
CompressedSparseMatrix<T> csr_from_rows(const std::vector<SparseRow<T>>& rows, std::size_t ncol) {
    CompressedSparseMatrix<T> m;
    m.nrow = rows.size();
    m.ncol = ncol;
    m.format = SparseFormat::CSR;
    // indptr is the running total of row lengths; columns are kept in the given order and not
    // checked against ncol.
    m.indptr.assign(rows.size() + 1, 0);
    std::size_t total = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        QV_CHECK(rows[r].columns.size() == rows[r].values.size(), "csr_from_rows: a row's lists differ in length");
        total += rows[r].values.size();
        m.indptr[r + 1] = total;
    }
    m.data.reserve(total);
    m.indices.reserve(total);
    for (const auto& row : rows) {
        m.data.insert(m.data.end(), row.values.begin(), row.values.end());
        m.indices.insert(m.indices.end(), row.columns.begin(), row.columns.end());
    }
    return m;
}

template <class T>
CompressedSparseMatrix<T> csr_transpose(const CompressedSparseMatrix<T>& m) {
    // The compressed arrays of m read in the other format are its transpose.
    CompressedSparseMatrix<T> flipped;
    flipped.data = m.data;
    flipped.indices = m.indices;
    flipped.indptr = m.indptr;
    flipped.nrow = m.ncol;
    flipped.ncol = m.nrow;
    flipped.format = m.is_csr() ? SparseFormat::CSC : SparseFormat::CSR;
    // Converting back to m's own format gives the transpose in the same storage format as m.
    // Example: a 2 x 3 CSR m is read as the CSC of a 3 x 2 matrix, and to_csr then makes it CSR.
    return m.is_csr() ? to_csr(flipped) : to_csc(flipped);
}

// Explicit instantiations for float and double.
#define QV_INSTANTIATE(T)                                                                                       \
    template CompressedSparseMatrix<T> csr_from_rows<T>(const std::vector<SparseRow<T>>&, std::size_t);       \
    template CompressedSparseMatrix<T> csr_transpose<T>(const CompressedSparseMatrix<T>&);                      \
    template void validate_compressed<T>(const CompressedSparseMatrix<T>&, const char*);                        \
    template CompressedSparseMatrix<T> csr_from_parts<T>(const std::vector<T>&, const std::vector<std::size_t>&, \
                                                         const std::vector<std::size_t>&, std::size_t,           \
                                                         std::size_t);                                           \
    template CompressedSparseMatrix<T> coo_to_csr<T>(const CooMatrix<T>&);                                      \
    template CompressedSparseMatrix<T> to_csr<T>(const CompressedSparseMatrix<T>&);                             \
    template CompressedSparseMatrix<T> to_csc<T>(const CompressedSparseMatrix<T>&);                             \
    template CompressedSparseMatrix<T> switch_format<T>(const CompressedSparseMatrix<T>&);                      \
    template core::DenseMatrix<T> sparse_to_dense<T>(const CompressedSparseMatrix<T>&);                         \
    template std::vector<std::array<T, 2>> coordinate_rows<T>(const std::vector<std::vector<T>>&, std::size_t,  \
                                                              std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::linalg
