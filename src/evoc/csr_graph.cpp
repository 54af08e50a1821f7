/*
 * Implements CsrGraph, a sparse matrix held as CSR arrays in csr, plus conversions between row
 * vectors and dense matrices. Graphs come from COO triples, with duplicate entries summed, or from
 * labels as one-hot rows. Transpose, sparse product, element-wise product, column and row
 * normalisation, clamping, adjacency export and the dense product then work on them. Parallel
 * parts split rows into fixed 256-row blocks and each writes only its own rows, so results do not
 * depend on the thread count. Dense outputs put element (i, j) at i + j * rows of the mutable
 * buffer.
 */
#include "evoc/csr_graph.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/fault.h"
#include "core/parallel.h"
#include "linalg/sparse_product.h"

namespace quorvex::evoc {

namespace {

// Fixed grain of every parallel loop here; changing it changes the block layout but not the
// results.
constexpr std::size_t kRowBlock = 256;

template <class T>
CsrGraph<T> make_graph(std::size_t nrow, std::size_t ncol) {
    CsrGraph<T> g;
    g.csr.nrow = nrow;
    g.csr.ncol = ncol;
    g.csr.format = linalg::SparseFormat::CSR;
    return g;
}

// Rows computed in fixed blocks, each block into its own buffers, joined in
// row order: the layout does not depend on the thread count.
template <class T>
struct RowBlock {
    // Concatenated column indices and values of every row in the block, in row order.
    std::vector<std::size_t> cols;
    std::vector<T> vals;
    // Entry count of each row in the block, used to rebuild indptr.
    std::vector<std::size_t> row_len;
};

// Blocks must be in row order with one row_len entry per row. Example: row_len {2, 0} then {3}
// give indptr {0, 2, 2, 5}.
template <class T>
void join_blocks(std::vector<RowBlock<T>>& blocks, CsrGraph<T>& out) {
    std::size_t nnz = 0;
    for (const auto& b : blocks) nnz += b.cols.size();
    auto& m = out.csr;
    m.indices.resize(nnz);
    m.data.resize(nnz);
    m.indptr.assign(m.nrow + 1, 0);
    std::size_t pos = 0, row = 0;
    for (auto& b : blocks) {
        std::copy(b.cols.begin(), b.cols.end(), m.indices.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy(b.vals.begin(), b.vals.end(), m.data.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t len : b.row_len) {
            pos += len;
            m.indptr[++row] = pos;
        }
        // Each block is released once copied, so the block buffers and the joined arrays do not
        // both stay at full size.
        b = RowBlock<T>();
    }
}

}  // namespace

// Only the first values.size() row and column indices are read. Entries sharing a row and column
// are summed into one, and no entries give n empty rows.
template <class T>
CsrGraph<T> CsrGraph<T>::from_coo(const CooGraph<T>& coo) {
    const std::size_t m = coo.values.size();
    const std::size_t n = coo.n;
    QV_CHECK(coo.rows.size() >= m && coo.cols.size() >= m, "CsrGraph::from_coo: index vectors shorter than values");
    CsrGraph<T> g = make_graph<T>(n, n);
    g.csr.indptr.assign(n + 1, 0);
    if (m == 0) return g;

    // Stable counting sort by row, then a stable sort by column inside each
    // row: the order is (row, column, input position) for any thread count.
    std::vector<std::size_t> row_start(n + 1, 0);
    // Counts entries per row one slot to the right, so the prefix sum below turns the counts into
    // row starts.
    for (std::size_t e = 0; e < m; ++e) {
        QV_CHECK(coo.rows[e] < n, "CsrGraph::from_coo: row index " + std::to_string(coo.rows[e]) +
                                      " out of range (n = " + std::to_string(n) + ")");
        QV_CHECK(coo.cols[e] < n, "CsrGraph::from_coo: column index " + std::to_string(coo.cols[e]) +
                                      " out of range (n = " + std::to_string(n) + ")");
        ++row_start[coo.rows[e] + 1];
    }
    // Example: rows {2, 0, 2} with n = 3 count {0, 1, 0, 2}, which sums to row starts {0, 1, 1,
    // 3}.
    for (std::size_t r = 0; r < n; ++r) row_start[r + 1] += row_start[r];
    std::vector<std::size_t> order(m);
    {
        std::vector<std::size_t> next(row_start.begin(), row_start.end() - 1);
        // Scatters entry ids into their row slots in input order, so {2, 0, 2} gives order {1, 0,
        // 2}.
        for (std::size_t e = 0; e < m; ++e) order[next[coo.rows[e]]++] = e;
    }
    // Per row: order by column, count the distinct columns.
    std::vector<std::size_t> distinct(n, 0);
    core::parallel_for(
        0, n,
        [&](std::size_t r) {
            const auto first = order.begin() + static_cast<std::ptrdiff_t>(row_start[r]);
            const auto last = order.begin() + static_cast<std::ptrdiff_t>(row_start[r + 1]);
            // The stable sort keeps input order among equal columns, so duplicates are summed in
            // input order and sums come out the same on every run.
            std::stable_sort(first, last, [&](std::size_t a, std::size_t b) { return coo.cols[a] < coo.cols[b]; });
            std::size_t count = 0;
            for (auto it = first; it != last; ++it)
                if (it == first || coo.cols[*it] != coo.cols[*(it - 1)]) ++count;
            // Distinct counts are known before the second pass, so indptr can be prefix-summed and
            // each row then written on its own.
            distinct[r] = count;
        },
        kRowBlock);
    auto& indptr = g.csr.indptr;
    for (std::size_t r = 0; r < n; ++r) indptr[r + 1] = indptr[r] + distinct[r];
    g.csr.indices.resize(indptr[n]);
    g.csr.data.resize(indptr[n]);
    core::parallel_for(
        0, n,
        [&](std::size_t r) {
            std::size_t out = indptr[r];
            for (std::size_t p = row_start[r]; p < row_start[r + 1]; ++p) {
                const std::size_t e = order[p];
                // A new column opens an entry and a repeat adds to the last one; the
                // first-position test keeps out - 1 from reading the previous row.
                if (p == row_start[r] || coo.cols[e] != g.csr.indices[out - 1]) {
                    g.csr.indices[out] = coo.cols[e];
                    g.csr.data[out] = coo.values[e];
                    ++out;
                } else {
                    g.csr.data[out - 1] += coo.values[e];
                }
            }
        },
        kRowBlock);
    return g;
}

template <class T>
CsrGraph<T> CsrGraph<T>::from_labels(const std::vector<std::size_t>& labels, std::size_t n_clusters) {
    const std::size_t n = labels.size();
    CsrGraph<T> g = make_graph<T>(n, n_clusters);
    g.csr.indptr.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) g.csr.indptr[i] = i;
    g.csr.indices = labels;
    g.csr.data.assign(n, T(1));
    return g;
}

template <class T>
CsrGraph<T> CsrGraph<T>::transpose() const {
    const std::size_t nr = rows(), nc = cols();
    CsrGraph<T> t = make_graph<T>(nc, nr);
    auto& ip = t.csr.indptr;
    ip.assign(nc + 1, 0);
    const std::size_t nz = nnz();
    for (std::size_t p = 0; p < nz; ++p) {
        QV_CHECK(csr.indices[p] < nc, "CsrGraph::transpose: column index out of range");
        ++ip[csr.indices[p] + 1];
    }
    for (std::size_t c = 0; c < nc; ++c) ip[c + 1] += ip[c];
    t.csr.indices.resize(nz);
    t.csr.data.resize(nz);
    std::vector<std::size_t> cursor(ip.begin(), ip.end() - 1);
    for (std::size_t r = 0; r < nr; ++r) {
        for (std::size_t p = csr.indptr[r]; p < csr.indptr[r + 1]; ++p) {
            const std::size_t at = cursor[csr.indices[p]]++;
            t.csr.indices[at] = r;
            t.csr.data[at] = csr.data[p];
        }
    }
    return t;
}

template <class T>
CsrGraph<T> CsrGraph<T>::matmul(const CsrGraph& b) const {
    if (cols() != b.rows())
        core::fail("Dimension mismatch: (" + std::to_string(rows()) + " x " + std::to_string(cols()) + ") * (" +
                   std::to_string(b.rows()) + " x " + std::to_string(b.cols()) + ")");
    const std::size_t nr = rows();
    CsrGraph<T> out = make_graph<T>(nr, b.cols());
    const std::size_t n_blocks = (nr + kRowBlock - 1) / kRowBlock;
    std::vector<RowBlock<T>> blocks(n_blocks);
    // One workspace per worker, not per row: the accumulator spans b's columns.
    std::vector<std::unique_ptr<linalg::RowWorkspace<T>>> workspaces(core::num_threads());
    core::parallel_chunks(nr, kRowBlock, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        const std::size_t w = core::worker_index();
        QV_CHECK(w < workspaces.size(), "CsrGraph::matmul: worker index beyond the pool size");
        // Built on a worker's first chunk and sized to b's columns; an index at or beyond
        // num_threads() stops at the check.
        if (!workspaces[w]) workspaces[w] = std::make_unique<linalg::RowWorkspace<T>>(b.cols());
        RowBlock<T>& blk = blocks[c];
        blk.row_len.resize(hi - lo);
        for (std::size_t i = lo; i < hi; ++i) {
            const std::size_t before = blk.cols.size();
            linalg::sparse_row_product(csr, b.csr, *workspaces[w], i, blk.cols, blk.vals);
            // The growth of blk.cols is the length of row i, since sparse_row_product appends that
            // row's entries.
            blk.row_len[i - lo] = blk.cols.size() - before;
        }
    });
    join_blocks(blocks, out);
    return out;
}

template <class T>
CsrGraph<T> CsrGraph<T>::hadamard(const CsrGraph& b) const {
    if (shape() != b.shape()) core::fail("Shape mismatch for element-wise multiply");
    const std::size_t nr = rows();
    CsrGraph<T> out = make_graph<T>(nr, cols());
    out.csr.indptr.assign(nr + 1, 0);
    for (std::size_t r = 0; r < nr; ++r) {
        std::size_t p = csr.indptr[r], q = b.csr.indptr[r];
        const std::size_t pe = csr.indptr[r + 1], qe = b.csr.indptr[r + 1];
        while (p < pe && q < qe) {
            const std::size_t cp = csr.indices[p], cq = b.csr.indices[q];
            if (cp == cq) {
                out.csr.indices.push_back(cp);
                out.csr.data.push_back(csr.data[p] * b.csr.data[q]);
                ++p;
                ++q;
            } else if (cp < cq) {
                ++p;
            } else {
                ++q;
            }
        }
        out.csr.indptr[r + 1] = out.csr.data.size();
    }
    return out;
}

template <class T>
CsrGraph<T> CsrGraph<T>::l2_normalise_columns() const {
    std::vector<T> sums(cols(), T(0));
    for (std::size_t p = 0; p < nnz(); ++p) {
        QV_CHECK(csr.indices[p] < cols(), "CsrGraph::l2_normalise_columns: column index out of range");
        sums[csr.indices[p]] += csr.data[p] * csr.data[p];
    }
    for (T& s : sums) s = s > T(0) ? T(1) / std::sqrt(s) : T(1);
    CsrGraph<T> out = *this;
    for (std::size_t p = 0; p < nnz(); ++p) out.csr.data[p] *= sums[csr.indices[p]];
    return out;
}

template <class T>
CsrGraph<T> CsrGraph<T>::l1_normalise_rows() const {
    CsrGraph<T> out = *this;
    for (std::size_t r = 0; r < rows(); ++r) {
        T sum = T(0);
        for (std::size_t p = csr.indptr[r]; p < csr.indptr[r + 1]; ++p) sum += std::fabs(csr.data[p]);
        if (sum > T(0)) {
            const T inv = T(1) / sum;
            for (std::size_t p = csr.indptr[r]; p < csr.indptr[r + 1]; ++p) out.csr.data[p] *= inv;
        }
    }
    return out;
}

template <class T>
void CsrGraph<T>::clamp_values(T lo, T hi) {
    for (T& v : csr.data) {
        if (v < lo)
            v = lo;
        else if (v > hi)
            v = hi;
    }
}

template <class T>
graph::AdjacencyLists<T> CsrGraph<T>::to_adjacency() const {
    graph::AdjacencyLists<T> adj(rows());
    for (std::size_t r = 0; r < rows(); ++r) {
        auto& list = adj[r];
        list.reserve(csr.indptr[r + 1] - csr.indptr[r]);
        for (std::size_t p = csr.indptr[r]; p < csr.indptr[r + 1]; ++p) list.emplace_back(csr.indices[p], csr.data[p]);
    }
    return adj;
}

template <class T>
core::DenseMatrix<T> CsrGraph<T>::mul_dense(const core::DenseMatrix<T>& m) const {
    if (cols() != m.nrow())
        core::fail("Dimension mismatch: CSR cols " + std::to_string(cols()) + " vs Mat rows " +
                   std::to_string(m.nrow()));
    const std::size_t nr = rows(), width = m.ncol();
    core::DenseMatrix<T> out(nr, width);
    if (width == 0 || nr == 0) return out;
    T* o = out.mutable_data();
    const T* src = m.data();
    const std::size_t rs = m.row_stride(), cs = m.col_stride();
    core::parallel_chunks(nr, kRowBlock, [&](std::size_t, std::size_t lo, std::size_t hi) {
        std::vector<T> acc(width);
        for (std::size_t i = lo; i < hi; ++i) {
            std::fill(acc.begin(), acc.end(), T(0));
            for (std::size_t p = csr.indptr[i]; p < csr.indptr[i + 1]; ++p) {
                const std::size_t k = csr.indices[p];
                QV_CHECK(k < m.nrow(), "CsrGraph::mul_dense: column index beyond the matrix rows");
                const T a = csr.data[p];
                const T* mk = src + k * rs;
                for (std::size_t j = 0; j < width; ++j) acc[j] += mk[j * cs] * a;
            }
            for (std::size_t j = 0; j < width; ++j) o[i + j * nr] = acc[j];
        }
    });
    return out;
}

template <class T>
core::DenseMatrix<T> dense_from_rows(const std::vector<std::vector<T>>& rows) {
    if (rows.empty()) return core::DenseMatrix<T>(0, 0);
    const std::size_t n = rows.size(), d = rows[0].size();
    core::DenseMatrix<T> m(n, d);
    T* o = m.mutable_data();
    for (std::size_t i = 0; i < n; ++i) {
        QV_CHECK(rows[i].size() >= d, "dense_from_rows: row " + std::to_string(i) + " is shorter than the first");
        for (std::size_t j = 0; j < d; ++j) o[i + j * n] = rows[i][j];
    }
    return m;
}

template <class T>
std::vector<std::vector<T>> dense_to_rows(const core::DenseMatrix<T>& m) {
    std::vector<std::vector<T>> rows(m.nrow(), std::vector<T>(m.ncol()));
    for (std::size_t j = 0; j < m.ncol(); ++j)
        for (std::size_t i = 0; i < m.nrow(); ++i) rows[i][j] = m(i, j);
    return rows;
}

// Instantiates the class and both conversions for float and double.
template struct CsrGraph<float>;
template struct CsrGraph<double>;
template core::DenseMatrix<float> dense_from_rows<float>(const std::vector<std::vector<float>>&);
template core::DenseMatrix<double> dense_from_rows<double>(const std::vector<std::vector<double>>&);
template std::vector<std::vector<float>> dense_to_rows<float>(const core::DenseMatrix<float>&);
template std::vector<std::vector<double>> dense_to_rows<double>(const core::DenseMatrix<double>&);

}  // namespace quorvex::evoc
