// Routine bodies: metrics.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"
#include "r/matrix.h"

#include <cpp11/sexp.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cluster/metrics.h"

namespace quorvex::r {
namespace {

// Every pairwise distance of the embedding, split by whether the two rows
// share a label. Quadratic and serial: a diagnostic for small data.
SEXP body_rs_check_cluster_separation(const RMatrix& embd, SEXP cluster_membership) {
    // The matrix is column-major, so cell (i, c) is at data[c * n + i].
    const std::size_t n = embd.nrow, d = embd.ncol;
    const int* labels = INTEGER(cluster_membership);
    // The length is checked only when a pair exists. With fewer than two rows no label is read.
    // Extra labels beyond n are ignored.
    if (n >= 2 && static_cast<std::size_t>(Rf_xlength(cluster_membership)) < n)
        routine_error("cluster_membership has " + std::to_string(Rf_xlength(cluster_membership)) +
                      " labels but embd has " + std::to_string(n) + " rows");
    std::vector<double> within, between;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // With zero columns the sum stays -0.0, and sqrt gives -0.0 for every pair.
            double sum = -0.0;
            for (std::size_t c = 0; c < d; ++c) {
                const double diff = embd.data[c * n + i] - embd.data[c * n + j];
                sum += diff * diff;
            }
            (labels[i] == labels[j] ? within : between).push_back(std::sqrt(sum));
        }
    }
    // n rows give n(n-1)/2 distances in total. For n = 4 that is 6, split between the two vectors.
    cpp11::sexp w = new_real_vector(within.size());
    std::copy(within.begin(), within.end(), REAL(w));
    cpp11::sexp b = new_real_vector(between.size());
    std::copy(between.begin(), between.end(), REAL(b));
    return named_list({"within_dists", "between_dists"}, {w, b});
}

// Labels widened with their sign (a negative label or NA becomes a very
// large value, an ordinary category for the adjusted Rand index).
std::vector<std::uint64_t> widen_labels(SEXP v) {
    const R_xlen_t len = Rf_xlength(v);
    const int* src = INTEGER(v);
    std::vector<std::uint64_t> out(static_cast<std::size_t>(len));
    // For example, -1 becomes 2^64 - 1, and NA (INT_MIN) becomes 2^64 - 2^31.
    for (R_xlen_t i = 0; i < len; ++i) out[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(src[i]));
    return out;
}

// Labels that index clusters: one per row at least, none negative or NA.
std::vector<std::uint64_t> index_labels(SEXP v, std::size_t n_rows, const char* rows_of) {
    // Labels beyond n_rows are dropped. NA is tested before the sign, so an NA, which is also
    // negative, gets the NA message.
    const std::size_t len = static_cast<std::size_t>(Rf_xlength(v));
    if (len < n_rows)
        routine_error("cluster_membership has " + std::to_string(len) + " labels but " + rows_of + " has " +
                      std::to_string(n_rows) + " rows.");
    const int* src = INTEGER(v);
    for (std::size_t i = 0; i < n_rows; ++i) {
        if (src[i] == NA_INTEGER)
            routine_error("cluster_membership must not hold NA (label " + std::to_string(i + 1) + ").");
        if (src[i] < 0)
            routine_error("cluster_membership must hold non-negative labels (label " + std::to_string(i + 1) +
                          " is " + std::to_string(src[i]) + ").");
    }
    std::vector<std::uint64_t> out(n_rows);
    for (std::size_t i = 0; i < n_rows; ++i) out[i] = static_cast<std::uint64_t>(src[i]);
    return out;
}

// Cell (i, j) moves from j * nrow + i to i * ncol + j. In a 2 x 3 matrix, (1, 0) moves from 1 to
// 3.
std::vector<double> row_major_copy(const RMatrix& m) {
    std::vector<double> out(m.nrow * m.ncol);
    for (std::size_t j = 0; j < m.ncol; ++j)
        for (std::size_t i = 0; i < m.nrow; ++i) out[i * m.ncol + j] = m.data[j * m.nrow + i];
    return out;
}

// Only equal lengths are required. Labels are widened, so negatives and NA count as ordinary
// clusters.
SEXP body_rs_ari(SEXP cluster_membership_a, SEXP cluster_membership_b) {
    const R_xlen_t la = Rf_xlength(cluster_membership_a), lb = Rf_xlength(cluster_membership_b);
    if (la != lb)
        routine_error("cluster_membership_a and cluster_membership_b must have the same length (got " +
                      std::to_string(la) + " and " + std::to_string(lb) + ").");
    return real_scalar(
        cluster::adjusted_rand_index(widen_labels(cluster_membership_a), widen_labels(cluster_membership_b)));
}

SEXP body_rs_silhouette_score(const RMatrix& data, SEXP cluster_membership) {
    const std::vector<std::uint64_t> labels = index_labels(cluster_membership, data.nrow, "data");
    // Labels must be non-negative and one per row. The data goes in as a row-major copy with ncol
    // and nrow.
    const cluster::Silhouette s = cluster::compute_silhouette(row_major_copy(data), labels, data.ncol, data.nrow);
    cpp11::sexp mean = real_scalar(s.mean);
    cpp11::sexp scores = new_real_vector(s.scores.size());
    std::copy(s.scores.begin(), s.scores.end(), REAL(scores));
    return named_list({"mean_silhouette", "silhouette_scores"}, {mean, scores});
}

// Centroids need as many columns as data, and every label must be below the centroid row count.
// With 3 centroids, labels 0..2 pass and 3 is refused.
SEXP body_rs_inertia(const RMatrix& data, const RMatrix& centroids, SEXP cluster_membership) {
    if (centroids.ncol != data.ncol)
        routine_error("centroids have " + std::to_string(centroids.ncol) + " columns but data has " +
                      std::to_string(data.ncol) + ".");
    const std::vector<std::uint64_t> labels = index_labels(cluster_membership, data.nrow, "data");
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] >= centroids.nrow)
            routine_error("cluster_membership holds label " + std::to_string(labels[i]) + " (row " +
                          std::to_string(i + 1) + ") but centroids has only " + std::to_string(centroids.nrow) +
                          " rows; labels are 0-based.");
    return real_scalar(
        cluster::inertia(row_major_copy(data), row_major_copy(centroids), labels, data.ncol, data.nrow));
}

}  // namespace
}  // namespace quorvex::r

// Labels are read as an integer vector, and the pairwise check runs on the raw R matrix.
extern "C" SEXP wrap__rs_check_cluster_separation(SEXP s_embd, SEXP s_cluster_membership) {
    using namespace quorvex::r;
    return run("rs_check_cluster_separation", [&]() -> SEXP {
        const auto embd = as_matrix(s_embd);
        const auto cluster_membership = as_int_vector(s_cluster_membership);
        return body_rs_check_cluster_separation(embd, cluster_membership);
    });
}

extern "C" SEXP wrap__rs_ari(SEXP s_cluster_membership_a, SEXP s_cluster_membership_b) {
    using namespace quorvex::r;
    return run("rs_ari", [&]() -> SEXP {
        const auto cluster_membership_a = as_int_vector(s_cluster_membership_a);
        const auto cluster_membership_b = as_int_vector(s_cluster_membership_b);
        return body_rs_ari(cluster_membership_a, cluster_membership_b);
    });
}

extern "C" SEXP wrap__rs_silhouette_score(SEXP s_data, SEXP s_cluster_membership) {
    using namespace quorvex::r;
    return run("rs_silhouette_score", [&]() -> SEXP {
        const auto data = as_matrix(s_data);
        const auto cluster_membership = as_int_vector(s_cluster_membership);
        return body_rs_silhouette_score(data, cluster_membership);
    });
}

extern "C" SEXP wrap__rs_inertia(SEXP s_data, SEXP s_centroids, SEXP s_cluster_membership) {
    using namespace quorvex::r;
    return run("rs_inertia", [&]() -> SEXP {
        const auto data = as_matrix(s_data);
        const auto centroids = as_matrix(s_centroids);
        const auto cluster_membership = as_int_vector(s_cluster_membership);
        return body_rs_inertia(data, centroids, cluster_membership);
    });
}
