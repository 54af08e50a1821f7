/*
 * Builds a starting layout for the node embedding by coarsening the graph recursively.
 * label_prop_init converts the input to CSR form and starts multilevel_label_prop with 50
 * iterations and a partition count from label_prop_partitions. Each level above kSmallLevel nodes
 * does four things: it groups its nodes by label propagation, forms a coarse graph and coarse data
 * over the groups, and recurses with a quarter of the partitions. It then refines the returned
 * coarse layout with optimise_node_embedding and spreads it back onto its own nodes.
 */
#include "evoc/multilevel_init.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>
#include <string>

#include "core/fault.h"
#include "core/log.h"
#include "core/random.h"
#include "evoc/label_propagation.h"
#include "evoc/node_embedding.h"

namespace quorvex::evoc {

namespace {

// Levels of at most this many nodes end the recursion.
constexpr std::size_t kSmallLevel = 63;

Eigen::Index ix(std::size_t v) { return static_cast<Eigen::Index>(v); }

// Coordinates from the SVD of the centred data rows, each non-constant one
// mapped onto [-1, 1]; coordinates beyond min(n, dim) are small draws.
template <class T>
std::vector<std::vector<T>> svd_start(const core::DenseMatrix<T>& data, std::size_t dim, std::uint64_t seed) {
    // k is how many SVD coordinates are used. The caller passes n >= 1 and at least dim columns,
    // so the thin U holds at least k columns.
    const std::size_t n = data.nrow(), d = data.ncol();
    const std::size_t k = std::min(n, dim);
    std::vector<double> mean(d, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < d; ++j) mean[j] += static_cast<double>(data(i, j));
    const double inv_n = 1.0 / static_cast<double>(n);
    for (double& m : mean) m *= inv_n;
    Eigen::MatrixXd c(ix(n), ix(d));
    for (std::size_t j = 0; j < d; ++j)
        for (std::size_t i = 0; i < n; ++i) c(ix(i), ix(j)) = static_cast<double>(data(i, j)) - mean[j];

    // Only U is needed, because U times the singular values equals the centred rows projected on
    // their principal axes.
    Eigen::BDCSVD<Eigen::MatrixXd> svd(c, Eigen::ComputeThinU);
    const Eigen::VectorXd& sigma = svd.singularValues();
    const Eigen::MatrixXd& u = svd.matrixU();
    QV_CHECK(sigma.allFinite() && u.allFinite(), "multilevel start: the SVD of the coarsest level is not finite");
    QV_CHECK(static_cast<std::size_t>(sigma.size()) >= k && static_cast<std::size_t>(u.cols()) >= k,
             "multilevel start: the SVD of the coarsest level is too small");

    std::vector<std::vector<T>> rows(n, std::vector<T>(dim));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t x = 0; x < k; ++x) rows[i][x] = static_cast<T>(u(ix(i), ix(x)) * sigma(ix(x)));
    for (std::size_t x = 0; x < k; ++x) {
        T lo = rows[0][x], hi = rows[0][x];
        for (std::size_t i = 1; i < n; ++i) {
            lo = std::min(lo, rows[i][x]);
            hi = std::max(hi, rows[i][x]);
        }
        // A constant coordinate is left as is. Otherwise, values -2, 0 and 6 give mid 2 and half
        // 4, and become -1, -0.5 and 1.
        if (!(hi - lo > T(0))) continue;
        const T mid = (hi + lo) * T(0.5), half = (hi - lo) * T(0.5);
        for (std::size_t i = 0; i < n; ++i) rows[i][x] = (rows[i][x] - mid) / half;
    }
    // A coordinate equal for all nodes would never move (every force is a
    // difference of positions), so the missing ones start as small draws.
    if (k < dim) {
        core::Xoshiro256pp rng(seed);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t x = k; x < dim; ++x)
                rows[i][x] = static_cast<T>(0.01 * (2.0 * core::u53(rng.next_u64()) - 1.0));
    }
    return rows;
}

// Random unit directions.
template <class T>
std::vector<std::vector<T>> random_start(std::size_t n, std::size_t dim, std::uint64_t seed) {
    // Each row is drawn coordinate by coordinate from one generator and then divided by its
    // length. An all-zero draw stays zero.
    core::Xoshiro256pp rng(seed);
    std::vector<std::vector<T>> rows(n, std::vector<T>(dim));
    for (auto& row : rows) {
        for (T& v : row) v = static_cast<T>(2.0 * core::u53(rng.next_u64()) - 1.0);
        double len2 = 0.0;
        for (T v : row) len2 += static_cast<double>(v) * static_cast<double>(v);
        const double len = std::sqrt(len2);
        if (len > 0.0)
            for (T& v : row) v = static_cast<T>(static_cast<double>(v) / len);
    }
    return rows;
}

}  // namespace

std::size_t label_prop_partitions(std::size_t n) {
    // For example, n = 10000 gives 800, and n = 100 gives max(256, 80) = 256, capped to 100 by n.
    // n = 5000000 gives 17888, capped to 16384.
    const double raw = 8.0 * std::sqrt(static_cast<double>(n));
    const std::size_t scaled = static_cast<std::size_t>(raw);
    return std::min({n, std::max<std::size_t>(256, scaled), std::size_t(16384)});
}

template <class T>
std::vector<std::vector<T>> label_prop_init(const CooGraph<T>& graph, std::size_t dim,
                                            const core::DenseMatrix<T>* data, std::uint64_t seed, unsigned verbose) {
    const CsrGraph<T> g = CsrGraph<T>::from_coo(graph);
    return multilevel_label_prop(g, dim, data, 50, label_prop_partitions(g.rows()), seed, verbose);
}

template <class T>
std::vector<std::vector<T>> multilevel_label_prop(const CsrGraph<T>& g, std::size_t dim,
                                                  const core::DenseMatrix<T>* data, std::size_t n_iter,
                                                  std::size_t n_partitions, std::uint64_t seed, unsigned verbose) {
    const std::size_t n = g.rows();
    if (n <= kSmallLevel) {
        // Data is used only when it has one row per node and enough columns. Anything else falls
        // back to random unit directions.
        if (data && n >= 1 && data->nrow() == n && data->ncol() >= dim) return svd_start(*data, dim, seed);
        return random_start<T>(n, dim, seed);
    }
    // Each recursion passes n_partitions / 4, which reaches 0 after a few levels (800, 200, 50,
    // 12, 3, 0). With 0, every node would be its own group and the next level would be no smaller.
    QV_CHECK(n_partitions > 0, "multilevel start: a level of " + std::to_string(n) + " nodes needs partitions");

    const LabelPartition part = propagate_labels(g, n_partitions, seed);
    const std::size_t s = part.n_groups;
    if (verbose == 1 || verbose == 2)
        core::log_line("  Label prop: " + std::to_string(n) + " nodes -> " + std::to_string(s) + " partitions");

    // After propagate_labels, the labels run densely from 0 to s - 1. The copy is released once p
    // is built.
    std::vector<std::size_t> labels(part.labels.begin(), part.labels.end());
    const CsrGraph<T> p = CsrGraph<T>::from_labels(labels, s);
    labels = std::vector<std::size_t>();
    const CsrGraph<T> k = p.l2_normalise_columns();
    const CsrGraph<T> kt = k.transpose();
    // The coarse graph has one row and one column per group. Each entry sums the edge weights from
    // one group's members to another's, weighted by k on the source side, then is clamped to [0,
    // 1].
    CsrGraph<T> l = kt.matmul(g).matmul(p);
    l.clamp_values(T(0), T(1));

    std::vector<std::vector<T>> y0;
    {
        core::DenseMatrix<T> coarse_data;
        // Rows of kt scaled to sum 1 average the data rows of each group's members, giving the s
        // rows the recursive call checks for. coarse_data goes out of scope before the optimiser
        // runs.
        if (data) coarse_data = kt.l1_normalise_rows().mul_dense(*data);
        y0 = multilevel_label_prop(l, dim, data ? &coarse_data : nullptr, std::min<std::size_t>(n_iter, 255),
                                   n_partitions / 4, seed + 3000, verbose);
    }

    EmbeddingOptimiserParams<T> coarse;
    coarse.n_epochs = std::min<std::size_t>(n_iter, 255);
    coarse.noise_level = T(0.5);
    coarse.neg_sample_rate = T(1);
    // With the default 50 iterations, this is 50 epochs at learning rate 0.05.
    coarse.lr = static_cast<T>(0.001 * static_cast<double>(n_iter));
    coarse.beta1 = T(0.5);
    coarse.beta2 = T(0.9);
    coarse.eps = T(1e-7);
    const std::vector<std::vector<T>> yc =
        optimise_node_embedding(l.to_adjacency(), dim, coarse, &y0, seed + 4000, verbose);
    y0 = std::vector<std::vector<T>>();

    const core::DenseMatrix<T> ym = dense_from_rows(yc);
    QV_CHECK(ym.nrow() == s && ym.ncol() == dim, "multilevel start: the coarse layout has the wrong shape");
    // m1 averages, per node, the coarse positions of the groups it shares edges with in both
    // directions; g times its transpose keeps only those, with the product of the two weights. m2
    // is each node's own group position, since every node carries one label.
    const core::DenseMatrix<T> m1 = g.hadamard(g.transpose()).matmul(k).l1_normalise_rows().mul_dense(ym);
    const core::DenseMatrix<T> m2 = k.l1_normalise_rows().mul_dense(ym);

    std::vector<std::vector<T>> rows(n, std::vector<T>(dim));
    const T inv_n = static_cast<T>(1.0 / static_cast<double>(n));
    // Each coordinate is the mean of m1 and m2, then centred over all nodes and scaled by 0.1. For
    // example, values 2 and 4 have mean 3 and become -0.1 and 0.1.
    for (std::size_t x = 0; x < dim; ++x) {
        T sum = T(0);
        for (std::size_t i = 0; i < n; ++i) {
            const T v = (m1(i, x) + m2(i, x)) * T(0.5);
            rows[i][x] = v;
            sum += v;
        }
        const T mean = sum * inv_n;
        for (std::size_t i = 0; i < n; ++i) rows[i][x] = (rows[i][x] - mean) * T(0.1);
    }
    return rows;
}

#define QV_INSTANTIATE(T)                                                                                          \
    template std::vector<std::vector<T>> label_prop_init<T>(const CooGraph<T>&, std::size_t,                       \
                                                            const core::DenseMatrix<T>*, std::uint64_t, unsigned); \
    template std::vector<std::vector<T>> multilevel_label_prop<T>(const CsrGraph<T>&, std::size_t,                 \
                                                                  const core::DenseMatrix<T>*, std::size_t,        \
                                                                  std::size_t, std::uint64_t, unsigned);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::evoc
