// Routine bodies: metrics.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"
#include "r/matrix.h"

#include <cpp11/sexp.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvex::r {
namespace {

// Every pairwise distance of the embedding, split by whether the two rows
// share a label. Quadratic and serial: a diagnostic for small data.
SEXP body_rs_check_cluster_separation(const RMatrix& embd, SEXP cluster_membership) {
    const std::size_t n = embd.nrow, d = embd.ncol;
    const int* labels = INTEGER(cluster_membership);
    if (n >= 2 && static_cast<std::size_t>(Rf_xlength(cluster_membership)) < n)
        routine_error("cluster_membership has " + std::to_string(Rf_xlength(cluster_membership)) +
                      " labels but embd has " + std::to_string(n) + " rows");
    std::vector<double> within, between;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            double sum = -0.0;
            for (std::size_t c = 0; c < d; ++c) {
                const double diff = embd.data[c * n + i] - embd.data[c * n + j];
                sum += diff * diff;
            }
            (labels[i] == labels[j] ? within : between).push_back(std::sqrt(sum));
        }
    }
    cpp11::sexp w = new_real_vector(within.size());
    std::copy(within.begin(), within.end(), REAL(w));
    cpp11::sexp b = new_real_vector(between.size());
    std::copy(between.begin(), between.end(), REAL(b));
    return named_list({"within_dists", "between_dists"}, {w, b});
}

SEXP body_rs_ari(SEXP cluster_membership_a, SEXP cluster_membership_b) {
    (void)cluster_membership_a;
    (void)cluster_membership_b;
    not_built("rs_ari");
}

SEXP body_rs_silhouette_score(const RMatrix& data, SEXP cluster_membership) {
    (void)data;
    (void)cluster_membership;
    not_built("rs_silhouette_score");
}

SEXP body_rs_inertia(const RMatrix& data, const RMatrix& centroids, SEXP cluster_membership) {
    (void)data;
    (void)centroids;
    (void)cluster_membership;
    not_built("rs_inertia");
}

}  // namespace
}  // namespace quorvex::r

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
