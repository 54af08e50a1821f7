/*
 * Moves neighbour graphs between R lists and KnnResult values. Reading runs in stages, each
 * wrapping the one before: knn_from_r_list fetches k, indices and dist through R's "$" and cuts
 * the flat vectors into rows of k, check_knn_shape compares the rows with the data's row count,
 * and knn_from_r_list_for_k also compares k with the routine argument. knn_result_to_r_list goes
 * the other way, flattening rows point by point. The templates are instantiated here for float and
 * double only.
 */
#include "r/knn_list.h"

#include <cpp11/sexp.hpp>

#include <limits>

#include "r/frame.h"
#include "r/matrix.h"

namespace quorvex::r {

namespace {

// Never below any row count n, so check_knn_shape refuses it like any other out-of-range index.
constexpr std::size_t kInvalidIndex = std::numeric_limits<std::size_t>::max();

// knn_data$<name>, evaluated in R's base namespace: a `$` of the user's
// workspace cannot replace the operator (S3 methods of the list's class
// still dispatch).
SEXP dollar(SEXP list, const char* name) {
    // The cpp11::sexp keeps the call protected while R_tryEval runs it.
    cpp11::sexp call = cpp11::safe[Rf_lang3](R_DollarSymbol, list, cpp11::safe[Rf_install](name));
    int failed = 0;
    // R_tryEval reports an R error through failed instead of jumping past C++ frames, so it can be
    // rethrown as a RoutineError naming the element.
    SEXP value = R_tryEval(call, R_BaseNamespace, &failed);
    if (failed) routine_error(std::string("knn_data: could not read the element '") + name + "'");
    return value;
}

}  // namespace

template <class T>
core::KnnResult<T> knn_from_r_list(SEXP knn_data) {
    // Each fetched value sits in a cpp11::sexp so it stays protected while the next "$" call
    // allocates; all three types are checked before k's value, so a wrong indices type is reported
    // even when k is 0.
    cpp11::sexp k_val = dollar(knn_data, "k");
    if (TYPEOF(k_val) != INTSXP || Rf_xlength(k_val) != 1 || INTEGER(k_val)[0] == NA_INTEGER)
        routine_error("knn_data$k must be an integer of length 1 that is not NA");
    cpp11::sexp idx_val = dollar(knn_data, "indices");
    if (TYPEOF(idx_val) != INTSXP) routine_error("knn_data$indices must be an integer vector");
    cpp11::sexp dist_val = dollar(knn_data, "dist");
    if (TYPEOF(dist_val) != REALSXP) routine_error("knn_data$dist must be a double vector");
    const int k_int = INTEGER(k_val)[0];
    if (k_int == 0) routine_error("chunk size must be non-zero");
    if (k_int < 0) routine_error("knn_data$k must not be negative");
    // Reached only with k of at least 1, so the ceiling divisions below never divide by zero.
    const auto k = static_cast<std::size_t>(k_int);

    core::KnnResult<T> out;
    const auto n_idx = static_cast<std::size_t>(Rf_xlength(idx_val));
    const int* idx = INTEGER(idx_val);
    // The row count is the ceiling of n_idx / k: 10 indices with k = 4 give rows of 4, 4 and 2,
    // and the short last row is left for check_knn_shape to refuse.
    out.indices.resize((n_idx + k - 1) / k);
    for (std::size_t r = 0; r < out.indices.size(); ++r) {
        const std::size_t lo = r * k, hi = std::min(n_idx, lo + k);
        auto& row = out.indices[r];
        row.reserve(hi - lo);
        for (std::size_t t = lo; t < hi; ++t)
            row.push_back(idx[t] == NA_INTEGER || idx[t] < 1 ? kInvalidIndex : static_cast<std::size_t>(idx[t]) - 1);
    }
    const auto n_dist = static_cast<std::size_t>(Rf_xlength(dist_val));
    const double* dist = REAL(dist_val);
    // Distances are cut by the same k but on their own length, so their row count can differ from
    // the indices'; check_knn_shape compares both with n.
    std::vector<std::vector<T>> rows((n_dist + k - 1) / k);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t lo = r * k, hi = std::min(n_dist, lo + k);
        rows[r].assign(dist + lo, dist + hi);
    }
    out.dist = std::move(rows);
    return out;
}

template <class T>
void check_knn_shape(const core::KnnResult<T>& knn, std::size_t n) {
    const std::size_t rows = knn.indices.size();
    // k is the first index row's length, and every row of indices and distances must match it;
    // with n = 0 and empty vectors, k is 0 and the list passes.
    const std::size_t k = rows > 0 ? knn.indices[0].size() : 0;
    const auto& dist = *knn.dist;
    if (rows != n || dist.size() != n)
        routine_error("knn_data must describe " + std::to_string(n) + " points (one row of k neighbours per row of the data), found " +
                      std::to_string(rows) + " rows of indices and " + std::to_string(dist.size()) + " rows of distances");
    for (std::size_t i = 0; i < n; ++i) {
        if (knn.indices[i].size() != k || dist[i].size() != k)
            routine_error("knn_data must hold n x k indices and distances (n = " + std::to_string(n) +
                          ", k = " + std::to_string(k) + ")");
        // Any index at or past n, kInvalidIndex included, is reported with its 1-based point
        // number.
        for (const auto j : knn.indices[i])
            if (j >= n)
                routine_error("knn_data$indices must lie in 1.." + std::to_string(n) + " and must not be NA (point " +
                              std::to_string(i + 1) + ")");
    }
}

template <class T>
core::KnnResult<T> knn_from_r_list_checked(SEXP knn_data, std::size_t n) {
    auto knn = knn_from_r_list<T>(knn_data);
    check_knn_shape(knn, n);
    return knn;
}

template <class T>
core::KnnResult<T> knn_from_r_list_for_k(SEXP knn_data, std::size_t n, std::uint64_t k) {
    core::KnnResult<T> knn = knn_from_r_list_checked<T>(knn_data, n);
    // 0 for an empty list, so with n = 0 only k = 0 passes.
    const std::size_t list_k = knn.indices.empty() ? 0 : knn.indices[0].size();
    if (list_k != k)
        routine_error("knn_data holds " + std::to_string(list_k) + " neighbours per point but k is " +
                      std::to_string(k) + ": pass the k the neighbour list was built with.");
    return knn;
}

SEXP knn_to_r_list(SEXP indices, SEXP dist, SEXP k, SEXP n) {
    return named_list({"indices", "dist", "k", "n"}, {indices, dist, k, n});
}

template <class T>
SEXP knn_result_to_r_list(const core::KnnResult<T>& knn, std::size_t k) {
    const std::size_t n = knn.indices.size();
    std::size_t total = 0;
    // The total comes from the rows themselves, so rows are packed back to back with no padding.
    for (const auto& row : knn.indices) total += row.size();
    cpp11::sexp idx = new_int_vector(total);
    cpp11::sexp dist = new_real_vector(total);
    int* ip = INTEGER(idx);
    double* dp = REAL(dist);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& row = knn.indices[i];
        for (std::size_t t = 0; t < row.size(); ++t) {
            // R integers are 32-bit ints, so a larger index is an internal fault.
            QV_CHECK(row[t] <= static_cast<std::size_t>(std::numeric_limits<int>::max()),
                     "neighbour index does not fit an R integer");
            ip[pos + t] = static_cast<int>(row[t]);
            // Without distances, or past the end of a shorter distance row, the entry is NA_real_.
            dp[pos + t] = knn.dist && t < (*knn.dist)[i].size() ? static_cast<double>((*knn.dist)[i][t]) : NA_REAL;
        }
        pos += row.size();
    }
    // k is the caller's value, not a measured row length; k and n both go out as doubles.
    cpp11::sexp kk = real_scalar(static_cast<double>(k));
    cpp11::sexp nn = real_scalar(static_cast<double>(n));
    return knn_to_r_list(idx, dist, kk, nn);
}

// The two precisions that run_in_precision in body_frame.h uses.
template core::KnnResult<float> knn_from_r_list<float>(SEXP);
template core::KnnResult<double> knn_from_r_list<double>(SEXP);
template void check_knn_shape<float>(const core::KnnResult<float>&, std::size_t);
template void check_knn_shape<double>(const core::KnnResult<double>&, std::size_t);
template core::KnnResult<float> knn_from_r_list_checked<float>(SEXP, std::size_t);
template core::KnnResult<double> knn_from_r_list_checked<double>(SEXP, std::size_t);
template core::KnnResult<float> knn_from_r_list_for_k<float>(SEXP, std::size_t, std::uint64_t);
template core::KnnResult<double> knn_from_r_list_for_k<double>(SEXP, std::size_t, std::uint64_t);
template SEXP knn_result_to_r_list<float>(const core::KnnResult<float>&, std::size_t);
template SEXP knn_result_to_r_list<double>(const core::KnnResult<double>&, std::size_t);

}  // namespace quorvex::r
