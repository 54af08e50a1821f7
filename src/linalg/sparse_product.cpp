/*
 * Multiplies CSR matrices and raises a square CSR matrix to an integer power. sparse_matmul splits
 * the rows into blocks of 128 that run in parallel; each worker reuses one RowWorkspace,
 * sparse_row_product scatters a row's products into it, and the block buffers are then joined into
 * one CSR matrix. sparse_matrix_power squares and multiplies PowerFactor values, each held either
 * in CSR or as a dense row-major square with a bit pattern of stored entries. factor_product
 * chooses sparse or dense for each product from the expected number of sparse products and from
 * whether all values are finite. matrix_power_peak_bytes bounds the memory the power holds at
 * once.
 */
#include "linalg/sparse_product.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "core/fault.h"
#include "core/parallel.h"
#include "linalg/dense_product.h"

namespace quorvex::linalg {

using core::EmbeddingError;

// Scatters each product a(i,k)*b(k,j) into accumulator[j], then emits the touched columns.
// Example: row i stores k=0 (value 2) and k=3 (value 1); b's row 0 has columns {5,1} and row 3 has
// {1}. Then touched is [5,1], sorted to [1,5], and accumulator[1] = 2*b(0,1) + b(3,1).
template <class T>
void sparse_row_product(const CompressedSparseMatrix<T>& a, const CompressedSparseMatrix<T>& b,
                        RowWorkspace<T>& ws, std::size_t i, std::vector<std::size_t>& cols, std::vector<T>& vals) {
    for (std::size_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p) {
        const std::size_t k = a.indices[p];
        const T x = a.data[p];
        for (std::size_t q = b.indptr[k]; q < b.indptr[k + 1]; ++q) {
            const std::size_t j = b.indices[q];
            const T y = b.data[q] * x;
            // On the first touch the accumulator is assigned rather than added to, and the seen
            // flag keeps each column in `touched` only once.
            if (!ws.seen[j]) {
                ws.seen[j] = 1;
                ws.touched.push_back(j);
                ws.accumulator[j] = y;
            } else {
                ws.accumulator[j] += y;
            }
        }
    }
    // Sorting only the touched columns gives ascending output at a cost set by the row's fill, not
    // by b.ncol.
    std::sort(ws.touched.begin(), ws.touched.end());
    for (std::size_t j : ws.touched) {
        cols.push_back(j);
        vals.push_back(ws.accumulator[j]);
        // Clearing the flag and the accumulator restores the rest state, which the next row
        // handled by the same workspace relies on.
        ws.seen[j] = 0;
        ws.accumulator[j] = T(0);
    }
    ws.touched.clear();
}

namespace {

// Rows are computed in fixed blocks; each block collects its rows into its
// own buffers, and the blocks are joined in row order.
constexpr std::size_t kRowBlock = 128;

// Row-ordered output of one row block. row_len holds each row's entry count so that indptr can be
// rebuilt when the blocks are joined.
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
    // Format and dimension problems are reported as errors, while structural damage found by the
    // validation that follows is an internal fault.
    if (!a.is_csr() || !b.is_csr()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::NotCsr));
    if (a.ncol != b.nrow) return core::make_err(EmbeddingError::sparse_dimension_mismatch(a.ncol, b.nrow));
    validate_compressed(a, "sparse_matmul (left factor)");
    validate_compressed(b, "sparse_matmul (right factor)");

    const std::size_t nrow = a.nrow;
    // Ceiling division. For example, nrow = 300 gives 3 blocks of 128, 128 and 44 rows, and nrow =
    // 0 gives no blocks.
    const std::size_t n_blocks = (nrow + kRowBlock - 1) / kRowBlock;
    std::vector<Block<T>> blocks(n_blocks);
    // One workspace slot per pool thread, each allocated the first time its worker runs. The
    // b.ncol-sized scratch then exists only for workers that take part, and it is reused across
    // all their rows.
    std::vector<std::unique_ptr<RowWorkspace<T>>> workspaces(core::num_threads());
    core::parallel_chunks(nrow, kRowBlock, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        const std::size_t w = core::worker_index();
        QV_CHECK(w < workspaces.size(), "sparse_matmul: worker index beyond the pool size");
        if (!workspaces[w]) workspaces[w] = std::make_unique<RowWorkspace<T>>(b.ncol);
        // Chunk c writes only blocks[c], so the blocks need no locking.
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
    // The blocks are copied at the running position in row order, and indptr is extended by each
    // row length. For example, lengths [2,0,3] after pos 0 give indptr 0,2,2,5.
    for (auto& blk : blocks) {
        std::copy(blk.cols.begin(), blk.cols.end(), out.indices.begin() + static_cast<std::ptrdiff_t>(pos));
        std::copy(blk.vals.begin(), blk.vals.end(), out.data.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t len : blk.row_len) {
            pos += len;
            out.indptr[++row] = pos;
        }
        // Releases each block as soon as it is copied, so the blocks and the output are not all
        // held in full.
        blk = Block<T>();
    }
    return out;
}

namespace {

// One factor of the power: CSR while the products are sparse, then a dense
// row-major square together with the bit pattern of the entries the sparse
// product would store (the union over k of the patterns of b's rows k that
// a's row reaches), so that the result keeps the sparse road's structure.
template <class T>
struct PowerFactor {
    // Selects the valid representation. While dense, `sparse` is empty; after a conversion back,
    // the dense arrays are emptied.
    bool dense = false;
    CompressedSparseMatrix<T> sparse;
    std::vector<T> values;                // n x n, row-major, 0 outside the pattern
    // Bit j of row i is bit j%64 of word j/64. For example, with n = 100 there are 2 words, and
    // column 70 is bit 6 of word 1.
    std::vector<std::uint64_t> pattern;   // n rows of `words` words
    std::vector<unsigned char> full_row;  // every column of the row is stored
    std::size_t n = 0, words = 0;

    bool bit(std::size_t i, std::size_t j) const { return (pattern[i * words + j / 64] >> (j % 64)) & 1u; }
};

template <class T>
void make_dense(PowerFactor<T>& f) {
    // Idempotent, so a factor that is already dense is not converted again.
    if (f.dense) return;
    const CompressedSparseMatrix<T>& m = f.sparse;
    const std::size_t n = m.nrow, words = (n + 63) / 64;
    f.n = n;
    f.words = words;
    f.values.assign(n * n, T(0));
    f.pattern.assign(n * words, 0);
    f.full_row.assign(n, 0);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            T* row = f.values.data() + i * n;
            std::uint64_t* bits = f.pattern.data() + i * words;
            // A column stored twice contributes the sum of its values.
            for (std::size_t p = m.indptr[i]; p < m.indptr[i + 1]; ++p) {
                const std::size_t j = m.indices[p];
                // Repeated columns add up into one dense value, while the pattern bit is set only
                // once.
                row[j] += m.data[p];
                bits[j / 64] |= std::uint64_t{1} << (j % 64);
            }
            std::size_t count = 0;
            for (std::size_t w = 0; w < words; ++w) count += static_cast<std::size_t>(__builtin_popcountll(bits[w]));
            f.full_row[i] = count == n;
        },
        16);
    // Drops the CSR copy once the dense form exists.
    f.sparse = CompressedSparseMatrix<T>{};
    f.dense = true;
}

// The CSR form of a dense factor: the pattern's columns in ascending order.
template <class T>
CompressedSparseMatrix<T> dense_to_csr(const PowerFactor<T>& f) {
    const std::size_t n = f.n;
    CompressedSparseMatrix<T> out;
    out.nrow = out.ncol = n;
    out.format = SparseFormat::CSR;
    // First pass: a prefix sum of per-row popcounts gives each row its own slice, so the second
    // pass can fill rows in parallel.
    out.indptr.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t count = 0;
        for (std::size_t w = 0; w < f.words; ++w)
            count += static_cast<std::size_t>(__builtin_popcountll(f.pattern[i * f.words + w]));
        out.indptr[i + 1] = out.indptr[i] + count;
    }
    out.data.resize(out.indptr[n]);
    out.indices.resize(out.indptr[n]);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            std::size_t pos = out.indptr[i];
            const T* row = f.values.data() + i * n;
            for (std::size_t j = 0; j < n; ++j)
                if (f.bit(i, j)) {
                    out.indices[pos] = j;
                    out.data[pos] = row[j];
                    ++pos;
                }
        },
        16);
    return out;
}

template <class T>
bool all_finite(const std::vector<T>& v) {
    // Reduces chunks of 65536 elements with logical and. An empty vector yields the initial true.
    return core::parallel_fold(
        v.size(), std::size_t{1} << 16, true,
        [&](std::size_t lo, std::size_t hi) {
            for (std::size_t e = lo; e < hi; ++e)
                if (!std::isfinite(v[e])) return false;
            return true;
        },
        [](bool x, bool y) { return x && y; });
}

template <class T>
bool finite_values(const PowerFactor<T>& f) {
    // Checks whichever representation is currently valid.
    return all_finite(f.dense ? f.values : f.sparse.data);
}

// Products the sparse kernel would form for a x b.
template <class T>
double sparse_product_count(const CompressedSparseMatrix<T>& a, const CompressedSparseMatrix<T>& b) {
    // For each stored entry of a, adds the length of the b row it selects. The sum is returned as
    // a double so it can be compared with n^3.
    return core::parallel_fold(
        a.indices.size(), std::size_t{1} << 16, 0.0,
        [&](std::size_t lo, std::size_t hi) {
            std::size_t s = 0;
            for (std::size_t p = lo; p < hi; ++p) s += b.indptr[a.indices[p] + 1] - b.indptr[a.indices[p]];
            return static_cast<double>(s);
        },
        [](double x, double y) { return x + y; });
}

// Dense product of two dense factors, pattern included.
template <class T>
PowerFactor<T> dense_factor_product(const PowerFactor<T>& a, const PowerFactor<T>& b) {
    const std::size_t n = a.n, words = a.words;
    PowerFactor<T> c;
    c.dense = true;
    c.n = n;
    c.words = words;
    c.values.resize(n * n);
    // The tiled product fills all n^2 values, and the pattern below decides which of them count as
    // stored.
    dense_tiled_product(a.values.data(), b.values.data(), c.values.data(), n, n, n);
    c.pattern.assign(n * words, 0);
    c.full_row.assign(n, 0);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            std::uint64_t* out = c.pattern.data() + i * words;
            const std::uint64_t* in = a.pattern.data() + i * words;
            bool any = false;
            for (std::size_t w = 0; w < words; ++w) {
                // Walks a's set bits by clearing the lowest one each step; ctz gives the column k,
                // which is the b row to merge.
                for (std::uint64_t bits = in[w]; bits; bits &= bits - 1) {
                    const std::size_t k = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                    any = true;
                    // If one reached b row is full, the union is full, so the merging stops early.
                    if (b.full_row[k]) {
                        c.full_row[i] = 1;
                        break;
                    }
                    const std::uint64_t* src = b.pattern.data() + k * words;
                    for (std::size_t v = 0; v < words; ++v) out[v] |= src[v];
                }
                if (c.full_row[i]) break;
            }
            if (c.full_row[i]) {
                std::fill(out, out + words, ~std::uint64_t{0});
                // Clears the bits past column n-1 so that popcounts equal the real column count.
                // For example, with n = 100 the last word becomes (1<<36)-1.
                if (n % 64) out[words - 1] = (std::uint64_t{1} << (n % 64)) - 1;
            } else if (any) {
                std::size_t count = 0;
                for (std::size_t w = 0; w < words; ++w) count += static_cast<std::size_t>(__builtin_popcountll(out[w]));
                c.full_row[i] = count == n;
            }
        },
        8);
    return c;
}

// a x b on the road the fill calls for: dense once either factor is dense or
// the sparse kernel would form more than n^3 / kSparseDenseCostRatio<T>
// products,
// as long as every value is finite (a dense product multiplies the absent
// entries as zeros, which would turn an infinite value into NaN).
template <class T>
core::Result<PowerFactor<T>, EmbeddingError> factor_product(PowerFactor<T>& a, PowerFactor<T>& b, bool same) {
    const std::size_t n = a.dense ? a.n : a.sparse.nrow;
    bool dense = a.dense || b.dense;
    if (!dense) {
        const double cube = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
        // Example: n = 1000 in f32 gives cube = 1e9, so the dense road is chosen above about 10.4
        // million sparse products. Sizes below kDensePowerMinSize stay sparse.
        dense = n >= kDensePowerMinSize && sparse_product_count(a.sparse, b.sparse) * kSparseDenseCostRatio<T> > cube;
    }
    // When squaring, b is a, so only one finiteness check is needed.
    if (dense && !(finite_values(a) && (same || finite_values(b)))) dense = false;
    if (dense) {
        make_dense(a);
        if (!same) make_dense(b);
        // Passing a twice when squaring avoids a second dense copy.
        return dense_factor_product(a, same ? a : b);
    }
    // A dense factor goes back to CSR with exactly its pattern's entries when the sparse kernel
    // must continue, for example because a value is not finite.
    if (a.dense) {
        a.sparse = dense_to_csr(a);
        a.dense = false;
        a.values = {};
        a.pattern = {};
        a.full_row = {};
    }
    if (!same && b.dense) {
        b.sparse = dense_to_csr(b);
        b.dense = false;
        b.values = {};
        b.pattern = {};
        b.full_row = {};
    }
    auto prod = sparse_matmul(a.sparse, same ? a.sparse : b.sparse);
    if (!prod) return core::make_err(std::move(prod).error());
    PowerFactor<T> c;
    c.sparse = std::move(prod).value();
    return c;
}

}  // namespace

template <class T>
core::Result<CompressedSparseMatrix<T>, EmbeddingError> sparse_matrix_power(const CompressedSparseMatrix<T>& m,
                                                                            std::size_t t) {
    if (!m.is_csr()) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::NotCsr));
    if (t == 0) return core::make_err(EmbeddingError::non_positive_power(0));
    // A power of 1 returns a copy before the squareness check and the validation, so a non-square
    // m is accepted for t = 1.
    if (t == 1) return m;
    if (m.nrow != m.ncol) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::SparseNotSquare));
    validate_compressed(m, "sparse_matrix_power");

    PowerFactor<T> base;
    base.sparse = m;
    // An empty pointer marks that no odd bit has been taken yet, which avoids multiplying by an
    // identity.
    std::unique_ptr<PowerFactor<T>> result;
    std::size_t p = t;
    for (;;) {
        // Example t = 5: result = m; base becomes m^2, p = 2; base becomes m^4, p = 1; result = m
        // * m^4. That is two squarings and one multiplication.
        if (p & 1) {
            if (!result) {
                result = std::make_unique<PowerFactor<T>>(base);
            } else {
                auto prod = factor_product(*result, base, false);
                if (!prod) return core::make_err(std::move(prod).error());
                *result = std::move(prod).value();
            }
        }
        // Stops before a squaring whose result would never be used.
        if (p == 1) break;
        auto sq = factor_product(base, base, true);
        if (!sq) return core::make_err(std::move(sq).error());
        base = std::move(sq).value();
        p /= 2;
    }
    // Frees the base before the result is converted, which lowers the peak memory.
    base = PowerFactor<T>{};
    if (!result->dense) return std::move(result->sparse);
    return dense_to_csr(*result);
}

// Example: n = 2000, 4-byte values, 8-byte indices, so entry = 12 and sq = 4e6. Then sparse is
// about 145e6, dense = 49.5e6 and convert = 112e6, so about 145e6 bytes are returned. The sparse
// term always uses the double ratio of 48.
double matrix_power_peak_bytes(std::size_t n, std::size_t nnz, std::size_t t, std::size_t value_bytes) {
    const double entry = static_cast<double>(value_bytes + sizeof(std::size_t));
    if (t <= 1) return static_cast<double>(nnz) * entry;
    const double sq = static_cast<double>(n) * static_cast<double>(n);
    const double value = static_cast<double>(value_bytes);
    // Sparse products: both factors (whose fills multiply to at most
    // 1 / ratio, so they add up to at most 1 + 1 / ratio) and the product,
    // held twice while it is assembled.
    const double sparse = (3.0 + 1.0 / kSparseDenseCostRatio<double>) * sq * entry;
    // Dense products: three dense squares with their patterns; a factor is
    // made dense while its CSR form and the other factor exist, and the
    // result is turned back into CSR beside its dense form.
    const double dense = 3.0 * sq * (value + 0.125);
    // Full-fill CSR forms of two matrices beside one dense value square.
    const double convert = 2.0 * sq * entry + sq * value;
    return std::max({sparse, dense, convert});
}

// Instantiates the kernels for float and double only.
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
