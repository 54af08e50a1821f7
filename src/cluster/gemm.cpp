#include "cluster/gemm.h"

#include "core/eigen.h"
#include <algorithm>

#include "core/fault.h"
#include "cluster/parallel_work.h"

namespace quorvex::cluster {

namespace {

// res (r x cols, column-major, leading dimension r) = lhs * rhs^T where lhs
// holds r vectors and rhs holds cols vectors of `depth` leading components,
// each `stride` apart. Eigen's sequential kernel, called directly so that it
// never starts threads of its own (callers run it inside parallel tasks).
template <class T>
void serial_product(const T* lhs, std::size_t r, const T* rhs, std::size_t cols, std::size_t stride, std::size_t depth,
                    T* res) {
    std::fill(res, res + r * cols, T(0));
    if (r == 0 || cols == 0 || depth == 0) return;
    using Index = Eigen::Index;
    using Gemm = Eigen::internal::general_matrix_matrix_product<Index, T, Eigen::RowMajor, false, T, Eigen::ColMajor,
                                                                false, Eigen::ColMajor, 1>;
    Eigen::internal::gemm_blocking_space<Eigen::ColMajor, T, T, Eigen::Dynamic, Eigen::Dynamic, Eigen::Dynamic, 1,
                                         false>
        blocking(static_cast<Index>(r), static_cast<Index>(cols), static_cast<Index>(depth), 1, true);
    Gemm::run(static_cast<Index>(r), static_cast<Index>(cols), static_cast<Index>(depth), lhs,
              static_cast<Index>(stride), rhs, static_cast<Index>(stride), res, 1, static_cast<Index>(r), T(1),
              blocking, nullptr);
}

bool mul_fits(std::size_t a, std::size_t b, std::size_t& out) {
    if (a != 0 && b > static_cast<std::size_t>(-1) / a) return false;
    out = a * b;
    return true;
}

}  // namespace

template <class T>
void gemm_dot_block(const T* rows, std::size_t rows_len, std::size_t m, const T* centroids, std::size_t centroids_len,
                    std::size_t stride, std::size_t width, std::size_t c, ProductMatrix<T>& product) {
    std::size_t need = 0;
    QV_CHECK(mul_fits(m, stride, need) && need == rows_len, "assertion failed: size == Some(len)");
    QV_CHECK(width <= stride, "product width exceeds the row stride");
    QV_CHECK(mul_fits(c, stride, need) && need == centroids_len, "assertion failed: size == Some(len)");
    // serial_product overwrites every entry, so a reshape keeps the storage
    // and fills nothing.
    if (product.rows != c || product.cols != m) {
        product.values.resize(c * m);
        product.rows = c;
        product.cols = m;
    }
    serial_product(centroids, c, rows, m, stride, width, product.values.data());
}

template <class T>
std::vector<T> gram_matrix(const T* centroids, std::size_t k, std::size_t d) {
    std::vector<T> g(k * k, T(0));
    if (k == 0) return g;
    constexpr std::size_t kBlock = 128;
    // Block b holds the columns [lo, hi) of G, column-major over k rows:
    // entries (i, j) for j in the block, which (G being symmetric) equal G[j][i].
    for_blocks(k, kBlock, double(k) * double(d), [&](std::size_t lo, std::size_t hi) {
        std::vector<T> part((hi - lo) * k);
        serial_product(centroids, k, centroids + lo * d, hi - lo, d, d, part.data());
        for (std::size_t j = lo; j < hi; ++j)
            std::copy(part.begin() + (j - lo) * k, part.begin() + (j - lo + 1) * k, g.begin() + j * k);
    });
    return g;
}

#define QV_INSTANTIATE(T)                                                                                    \
    template void gemm_dot_block<T>(const T*, std::size_t, std::size_t, const T*, std::size_t, std::size_t, \
                                    std::size_t, std::size_t, ProductMatrix<T>&);                           \
    template std::vector<T> gram_matrix<T>(const T*, std::size_t, std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::cluster
