#include "linalg/sparse_product.h"

#include <algorithm>
#include <memory>

#include "core/fault.h"
#include "core/parallel.h"

namespace quorvex::linalg {

using core::EmbeddingError;

template <class T>
void sparse_row_product(const CompressedSparseMatrix<T>& a, const CompressedSparseMatrix<T>& b,
                        RowWorkspace<T>& ws, std::size_t i, std::vector<std::size_t>& cols, std::vector<T>& vals) {
    for (std::size_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p) {
        const std::size_t k = a.indices[p];
        const T x = a.data[p];
        for (std::size_t q = b.indptr[k]; q < b.indptr[k + 1]; ++q) {
            const std::size_t j = b.indices[q];
            const T y = b.data[q] * x;
            if (!ws.seen[j]) {
                ws.seen[j] = 1;
                ws.touched.push_back(j);
                ws.accumulator[j] = y;
            } else {
                ws.accumulator[j] += y;
            }
        }
    }
    std::sort(ws.touched.begin(), ws.touched.end());
    for (std::size_t j : ws.touched) {
        cols.push_back(j);
        vals.push_back(ws.accumulator[j]);
        ws.seen[j] = 0;
        ws.accumulator[j] = T(0);
    }
    ws.touched.clear();
}

namespace {

// Rows are computed in fixed blocks; each block collects its rows into its
// own buffers, and the blocks are joined in row order.
constexpr std::size_t kRowBlock = 128;

template <class T>
struct Block {
    std::vector<std::size_t> cols;
    std::vector<T> vals;
    std::vector<std::size_t> row_len;
};

}  // namespace

template <class T>
core::Result<CompressedSparseMatrix<T>, EmbeddingError> sparse_matmul(const CompressedSparseMatrix<T>& a,
                                                                      const CompressedSparseMatrix<T>& b) {
    if (!a.is_csr() || !b.is_csr()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::NotCsr));
    if (a.ncol != b.nrow) return core::make_err(EmbeddingError::sparse_dimension_mismatch(a.ncol, b.nrow));
    validate_compressed(a, "sparse_matmul (left factor)");
    validate_compressed(b, "sparse_matmul (right factor)");

    const std::size_t nrow = a.nrow;
    const std::size_t n_blocks = (nrow + kRowBlock - 1) / kRowBlock;
    std::vector<Block<T>> blocks(n_blocks);
    std::vector<std::unique_ptr<RowWorkspace<T>>> workspaces(core::num_threads());
    core::parallel_chunks(nrow, kRowBlock, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        const std::size_t w = core::worker_index();
        QV_CHECK(w < workspaces.size(), "sparse_matmul: worker index beyond the pool size");
        if (!workspaces[w]) workspaces[w] = std::make_unique<RowWorkspace<T>>(b.ncol);
        Block<T>& blk = blocks[c];
        blk.row_len.resize(hi - lo);
        for (std::size_t i = lo; i < hi; ++i) {
            const std::size_t before = blk.cols.size();
            sparse_row_product(a, b, *workspaces[w], i, blk.cols, blk.vals);
            blk.row_len[i - lo] = blk.cols.size() - before;
        }
    });

    std::size_t nnz = 0;
    for (const auto& blk : blocks) nnz += blk.cols.size();
    CompressedSparseMatrix<T> out;
    out.nrow = nrow;
    out.ncol = b.ncol;
    out.format = SparseFormat::CSR;
    out.data.resize(nnz);
    out.indices.resize(nnz);
    out.indptr.resize(nrow + 1);
    out.indptr[0] = 0;
    std::size_t pos = 0, row = 0;
    for (auto& blk : blocks) {
        std::copy(blk.cols.begin(), blk.cols.end(), out.indices.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy(blk.vals.begin(), blk.vals.end(), out.data.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t len : blk.row_len) {
            pos += len;
            out.indptr[++row] = pos;
        }
        blk = Block<T>();
    }
    return out;
}

template <class T>
core::Result<CompressedSparseMatrix<T>, EmbeddingError> sparse_matrix_power(const CompressedSparseMatrix<T>& m,
                                                                            std::size_t t) {
    if (!m.is_csr()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::NotCsr));
    if (t == 0) return core::make_err(EmbeddingError::non_positive_power(0));
    if (t == 1) return m;
    if (m.nrow != m.ncol) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::SparseNotSquare));

    CompressedSparseMatrix<T> base = m;
    std::unique_ptr<CompressedSparseMatrix<T>> result;
    std::size_t p = t;
    for (;;) {
        if (p & 1) {
            if (!result) {
                result = std::make_unique<CompressedSparseMatrix<T>>(base);
            } else {
                auto prod = sparse_matmul(*result, base);
                if (!prod) return core::make_err(std::move(prod).error());
                *result = std::move(prod).value();
            }
        }
        if (p == 1) break;
        auto sq = sparse_matmul(base, base);
        if (!sq) return core::make_err(std::move(sq).error());
        base = std::move(sq).value();
        p /= 2;
    }
    return std::move(*result);
}

#define QV_INSTANTIATE(T)                                                                                         \
    template void sparse_row_product<T>(const CompressedSparseMatrix<T>&, const CompressedSparseMatrix<T>&,       \
                                        RowWorkspace<T>&, std::size_t, std::vector<std::size_t>&,                 \
                                        std::vector<T>&);                                                         \
    template core::Result<CompressedSparseMatrix<T>, EmbeddingError> sparse_matmul<T>(                            \
        const CompressedSparseMatrix<T>&, const CompressedSparseMatrix<T>&);                                      \
    template core::Result<CompressedSparseMatrix<T>, EmbeddingError> sparse_matrix_power<T>(                      \
        const CompressedSparseMatrix<T>&, std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::linalg
