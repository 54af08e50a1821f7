// Routine bodies: fa2.
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/embedding_error.h"
#include "embed/fa2_driver.h"
#include "embed/fa2_optimiser.h"
#include "embed/init_random_pca.h"
#include "r/convert.h"
#include "r/frame.h"
#include "r/knn_list.h"
#include "r/matrix.h"
#include "r/params_fa2.h"
#include "r/precision.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

// The result must hold exactly two columns. Both are copied into an n x 2 matrix, with n taken
// from the first column. The R conversion is picked at compile time from T.
template <class T>
SEXP layout_to_r(const std::vector<std::vector<T>>& columns) {
    if (columns.size() != 2) routine_error("ForceAtlas2 returned no layout columns.");
    const core::DenseMatrix<T> out = columns_to_dense(columns, columns[0].size(), 2);
    if constexpr (std::is_same_v<T, double>)
        return mat_f64_to_r_matrix(out);
    else
        return mat_f32_to_r_matrix(out);
}

// An empty knn optional means fit_forceatlas2 receives no neighbour lists and works from data
// alone. Otherwise the given lists are moved in.
template <class T>
SEXP run_fa2(const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, std::uint64_t k,
             SEXP fa2_params, std::uint64_t seed, std::uint64_t verbose) {
    const embed::Fa2DriverParams<T> params = parse_fa2_driver_params<T>(fa2_params);
    // verbose is clamped to 1000 so it fits the unsigned level the optimiser takes.
    const unsigned v = verbose > 1000 ? 1000u : static_cast<unsigned>(verbose);
    auto result = embed::fit_forceatlas2<T>(data, std::move(knn), as_size(k), params, seed, v);
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    return layout_to_r(result.value());
}

// An empty matrix is refused with the same text the embedding error type would produce.
void check_fa2_data(const RMatrix& embd) {
    if (embd.nrow == 0) routine_error(core::embedding_error_display(core::EmbeddingError::of(core::EmbeddingError::Kind::EmptyData)));
}

SEXP body_rs_forceatlas2(const RMatrix& embd, std::uint64_t k, SEXP fa2_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    check_fa2_data(embd);
    // k is checked only here. The kNN variant passes k on without checking it.
    if (k == 0) routine_error("k must be at least 1.");
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    // nullopt means no precomputed neighbours are given.
    if (high) return run_fa2<double>(view_r_matrix_f64(embd), std::nullopt, k, fa2_params, seed, verbose);
    return run_fa2<float>(r_matrix_to_mat_f32(embd), std::nullopt, k, fa2_params, seed, verbose);
}

SEXP body_rs_forceatlas2_from_knn(const RMatrix& embd, SEXP knn_data, std::uint64_t k, SEXP fa2_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    check_fa2_data(embd);
    const bool high = choose_high_precision(use_high_precision, embd.nrow);
    report_precision(high, verbose);
    if (high) {
        // The neighbour list is converted in the same precision as the data and checked against
        // its row count.
        const core::DenseMatrix<double> data = view_r_matrix_f64(embd);
        auto knn = knn_from_r_list_checked<double>(knn_data, data.nrow());
        return run_fa2<double>(data, std::move(knn), k, fa2_params, seed, verbose);
    }
    const core::DenseMatrix<float> data = r_matrix_to_mat_f32(embd);
    auto knn = knn_from_r_list_checked<float>(knn_data, data.nrow());
    return run_fa2<float>(data, std::move(knn), k, fa2_params, seed, verbose);
}

// A vertex number v as the 0-based index v - 1, formed in unsigned 32-bit
// and sign-extended, so 0 shows as 2^64 - 1 and NA as 2147483647.
std::size_t vertex_index(int v) {
    // For example, v = 1 gives 0 and v = 5 gives 4. v = -3 becomes 0xFFFFFFFC, then int32 -4, then
    // 2^64 - 4.
    const auto shifted = static_cast<std::uint32_t>(v) - 1u;
    return static_cast<std::size_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(shifted)));
}

// Builds a symmetric COO graph. Each edge is stored in both directions, while a self-loop is
// stored once. Edges (1,2,0.5) and (3,3,1.0) give the entries (0,1), (1,0) and (2,2). The 2m
// reservation is the upper bound.
template <class T>
SEXP run_fa2_from_graph(SEXP from, SEXP to, SEXP weight, std::size_t n, const RMatrix& init, SEXP fa2_params,
                        std::uint64_t seed, std::uint64_t verbose) {
    using core::EmbeddingError;
    const embed::Fa2Params<T> params = parse_fa2_params<T>(fa2_params);
    // m comes from from. The body has already required to and weight to have the same length.
    const std::size_t m = static_cast<std::size_t>(Rf_xlength(from));
    const int* f = INTEGER(from);
    const int* t = INTEGER(to);
    const double* w = REAL(weight);
    graph::CooMatrix<T> g;
    g.n = n;
    g.rows.reserve(2 * m);
    g.cols.reserve(2 * m);
    g.values.reserve(2 * m);
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t s = vertex_index(f[i]);
        const std::size_t d = vertex_index(t[i]);
        // Weights are narrowed to T, so the float path rounds them to single precision.
        const T value = static_cast<T>(w[i]);
        g.rows.push_back(s);
        g.cols.push_back(d);
        g.values.push_back(value);
        // Self-loops are detected on the raw R vertex numbers, before any shift.
        if (f[i] != t[i]) {
            g.rows.push_back(d);
            g.cols.push_back(s);
            g.values.push_back(value);
        }
    }

    std::vector<std::vector<T>> layout;
    // With no init, a seeded random n x 2 layout is drawn.
    if (!init.present) {
        layout = embed::random_init<T>(n, 2, seed, std::nullopt);
    } else {
        // n = 0 is refused here so the ceiling division below never divides by zero.
        if (n == 0) routine_error(core::embedding_error_display(EmbeddingError::of(EmbeddingError::Kind::EmptyData)));
        const std::size_t total = init.nrow * init.ncol;
        // runs is ceil(total / n). With n = 100, a 100 x 3 init gives 300 values and runs 3, which
        // is refused. An init of 150 values gives runs 2, but second is 50, not 100, so it is
        // refused too.
        const std::size_t runs = (total + n - 1) / n;
        if (runs != 2) routine_error(core::embedding_error_display(EmbeddingError::tsne_dim_unsupported(runs)));
        const std::size_t second = total - n;
        if (second != n) routine_error(core::embedding_error_display(EmbeddingError::fa2_size_mismatch(n, second)));
        // This catches a right count in the wrong shape. For n = 100, a 50 x 4 init passes the
        // checks above but fails here.
        if (init.nrow != n || init.ncol != 2)
            routine_error("'init' must be a " + std::to_string(n) + " x 2 matrix, got " + std::to_string(init.nrow) +
                          " x " + std::to_string(init.ncol));
        // R stores init column-major, so column 1 of row i sits at data[n + i].
        layout.assign(n, std::vector<T>(2));
        for (std::size_t i = 0; i < n; ++i) {
            layout[i][0] = static_cast<T>(init.data[i]);
            layout[i][1] = static_cast<T>(init.data[n + i]);
        }
    }
    const unsigned v = verbose > 1000 ? 1000u : static_cast<unsigned>(verbose);
    // Both the layout and the graph are moved into the optimiser. Neither is used after this call.
    auto result = embed::optimise_forceatlas2<T>(std::move(layout), std::move(g), params, v);
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    return layout_to_r(result.value());
}

// Validates the vector lengths and the vertex count first. Precision is then chosen from the node
// count, not the edge count.
SEXP body_rs_forceatlas2_from_graph(SEXP from, SEXP to, SEXP weight, std::uint64_t n, const RMatrix& init, SEXP fa2_params, std::uint64_t seed, LogicalRequest use_high_precision, std::uint64_t verbose) {
    const std::size_t nf = static_cast<std::size_t>(Rf_xlength(from));
    const std::size_t nt = static_cast<std::size_t>(Rf_xlength(to));
    const std::size_t nw = static_cast<std::size_t>(Rf_xlength(weight));
    if (nf != nt || nf != nw)
        routine_error("'from', 'to' and 'weight' must have the same length (got " + std::to_string(nf) + ", " +
                      std::to_string(nt) + " and " + std::to_string(nw) + ")");
    const std::size_t nodes = as_size(n);
    // Vertex counts must fit in 32 bits. n = 2^32 is refused.
    if (nodes > 4294967295u) routine_error("n is too large: ForceAtlas2 lays out at most 4294967295 vertices.");
    const bool high = choose_high_precision(use_high_precision, nodes);
    report_precision(high, verbose);
    if (high) return run_fa2_from_graph<double>(from, to, weight, nodes, init, fa2_params, seed, verbose);
    return run_fa2_from_graph<float>(from, to, weight, nodes, init, fa2_params, seed, verbose);
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_forceatlas2(SEXP s_embd, SEXP s_k, SEXP s_fa2_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_forceatlas2", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto k = as_count(s_k);
        const auto fa2_params = as_list(s_fa2_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_forceatlas2(embd, k, fa2_params, seed, use_high_precision, verbose);
    });
}

extern "C" SEXP wrap__rs_forceatlas2_from_knn(SEXP s_embd, SEXP s_knn_data, SEXP s_k, SEXP s_fa2_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_forceatlas2_from_knn", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto knn_data = as_list(s_knn_data);
        const auto k = as_count(s_k);
        const auto fa2_params = as_list(s_fa2_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_forceatlas2_from_knn(embd, knn_data, k, fa2_params, seed, use_high_precision, verbose);
    });
}

// init is read as a nullable matrix. R NULL leaves it absent, which makes the layout start at
// random.
extern "C" SEXP wrap__rs_forceatlas2_from_graph(SEXP s_from, SEXP s_to, SEXP s_weight, SEXP s_n, SEXP s_init, SEXP s_fa2_params, SEXP s_seed, SEXP s_use_high_precision, SEXP s_verbose) {
    using namespace quorvex::r;
    return run("rs_forceatlas2_from_graph", [&]() -> SEXP {
        const auto from = as_int_vector(s_from);
        const auto to = as_int_vector(s_to);
        const auto weight = as_double_vector(s_weight);
        const auto n = as_count(s_n);
        const auto init = as_nullable_matrix(s_init);
        const auto fa2_params = as_list(s_fa2_params);
        const auto seed = as_count(s_seed);
        const auto use_high_precision = as_nullable_bool(s_use_high_precision);
        const auto verbose = as_count(s_verbose);
        return body_rs_forceatlas2_from_graph(from, to, weight, n, init, fa2_params, seed, use_high_precision, verbose);
    });
}
