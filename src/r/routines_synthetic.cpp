// Routine bodies: synthetic.
#include <cpp11/sexp.hpp>

#include <string>
#include <vector>

#include "r/convert.h"
#include "r/frame.h"
#include "r/matrix.h"
#include "r/routines.h"
#include "synthetic/gaussian_clusters.h"
#include "synthetic/hierarchical_clusters.h"
#include "synthetic/swiss_roll.h"
#include "synthetic/trajectory.h"
#include "synthetic/trajectory_topology.h"

namespace quorvex::r {
namespace {

// Labels as an R double vector.
SEXP labels_to_r(const std::vector<std::size_t>& labels) {
    // Each size_t label becomes a double, so label 3 is stored as 3.0. Labels above 2^53 would not
    // be exact.
    cpp11::sexp out = new_real_vector(labels.size());
    double* dst = REAL(out);
    for (std::size_t i = 0; i < labels.size(); ++i) dst[i] = static_cast<double>(labels[i]);
    // out keeps the vector protected while it is filled. Returning it converts the sexp to a plain
    // SEXP.
    return out;
}

// list$<name> evaluated in R's base namespace, so partial matching applies,
// a missing element is NULL and a `$` of the user's workspace plays no part.
SEXP dollar(SEXP list, const char* name) {
    // Builds the call `$`(list, name) with a symbol for name. cpp11::safe turns R errors raised
    // while building the call into C++ exceptions.
    cpp11::sexp call = cpp11::safe[Rf_lang3](R_DollarSymbol, list, cpp11::safe[Rf_install](name));
    int failed = 0;
    // R_tryEval reports an R error through failed instead of jumping out of this C++ frame.
    SEXP value = R_tryEval(call, R_BaseNamespace, &failed);
    if (failed) routine_error(std::string("cell_trajectories: could not read the element '") + name + "'");
    return value;
}

// Branches from a list of equally long vectors `parent` (integer, NA for a
// root, else the 0-based index of the parent), `split_at` and `length`
// (doubles).
std::vector<synthetic::TrajectoryBranch> check_cell_trajectories(SEXP cell_trajectories) {
    // The elements are fetched and type-checked in this order. An absent element comes back as
    // NULL and fails its type check with that element's message.
    cpp11::sexp parent = dollar(cell_trajectories, "parent");
    // Only an integer vector is accepted. In R, c(NA, 0, 0) is double and is refused, while c(NA,
    // 0L, 0L) passes.
    if (TYPEOF(parent) != INTSXP) routine_error("'parent' must be an integer vector");
    cpp11::sexp split_at = dollar(cell_trajectories, "split_at");
    if (TYPEOF(split_at) != REALSXP) routine_error("'split_at' must be a numeric vector");
    cpp11::sexp length = dollar(cell_trajectories, "length");
    if (TYPEOF(length) != REALSXP) routine_error("'length' must be a numeric vector");
    // The lengths of split_at and length are compared with the length of parent.
    const R_xlen_t n = Rf_xlength(parent);
    if (Rf_xlength(split_at) != n || Rf_xlength(length) != n)
        routine_error("parent, split_at and length must have equal length");

    // Branches start default-constructed. A root keeps the default value of parent, because NA
    // assigns nothing.
    std::vector<synthetic::TrajectoryBranch> branches(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
        auto& branch = branches[static_cast<std::size_t>(i)];
        const int p = INTEGER(parent)[i];
        // NA_INTEGER is the most negative int, so the NA test must come before the p < 0 test, or
        // every root would be refused.
        if (p != NA_INTEGER) {
            // Only negative values are refused here; non-negative indices are stored as given.
            if (p < 0) routine_error("each parent must refer to an earlier branch");
            branch.parent = static_cast<std::size_t>(p);
        }
        branch.split_at = REAL(split_at)[i];
        branch.length = REAL(length)[i];
    }
    return branches;
}

SEXP body_rs_data_swiss_roll(std::uint64_t n_samples, double noise, std::uint64_t seed) {
    const auto data = synthetic::make_swiss_roll(as_size(n_samples), noise, seed);
    return mat_f64_to_r_matrix(data);
}

// Only the data matrix of the biased roll is returned; no other field of its result reaches R.
SEXP body_rs_data_biased_swiss_roll(std::uint64_t n_samples, double noise, double bias, std::uint64_t seed) {
    const auto roll = synthetic::make_biased_swiss_roll(as_size(n_samples), noise, bias, seed);
    return mat_f64_to_r_matrix(roll.data);
}

SEXP body_rs_data_clusters(std::uint64_t n_samples, std::uint64_t dim, std::uint64_t n_clusters, std::uint64_t seed) {
    const auto clusters =
        synthetic::make_gaussian_clusters(as_size(n_samples), as_size(dim), as_size(n_clusters), seed);
    cpp11::sexp data = mat_f64_to_r_matrix(clusters.data);
    cpp11::sexp labels = labels_to_r(clusters.labels);
    // The labels are returned beside the matrix under the name "clusters".
    return named_list({"data", "clusters"}, {data, labels});
}

SEXP body_rs_data_trajectory(std::uint64_t n_samples, std::uint64_t dim, const std::string& topology,
                             SEXP cell_trajectories, double noise, std::uint64_t seed) {
    // An R NULL selects the branches of the named topology. A given list replaces the topology,
    // and the topology string is then unused.
    const auto branches = Rf_isNull(cell_trajectories)
                              ? synthetic::topology_branches(synthetic::parse_topology(topology))
                              : check_cell_trajectories(cell_trajectories);
    const auto trajectory = synthetic::make_trajectory(as_size(n_samples), branches, as_size(dim), noise, seed);
    cpp11::sexp data = mat_f64_to_r_matrix(trajectory.data);
    cpp11::sexp labels = labels_to_r(trajectory.labels);
    // The per-point labels are returned under the name "branches".
    return named_list({"data", "branches"}, {data, labels});
}

SEXP body_rs_data_hierarchical(std::uint64_t n_samples, std::uint64_t dim, std::uint64_t n_supergroups,
                               std::uint64_t n_subclusts, double supergroup_spread, double subcluster_spread,
                               double point_std, std::uint64_t seed) {
    const auto clusters = synthetic::make_hierarchical_clusters(as_size(n_samples), as_size(dim),
                                                                as_size(n_supergroups), as_size(n_subclusts),
                                                                supergroup_spread, subcluster_spread, point_std, seed);
    cpp11::sexp data = mat_f64_to_r_matrix(clusters.data);
    cpp11::sexp supergroup = labels_to_r(clusters.supergroup);
    cpp11::sexp subgroup = labels_to_r(clusters.subgroup);
    // Both label levels are returned as separate double vectors, one entry per row of data.
    return named_list({"data", "supergroup", "subgroup"}, {data, supergroup, subgroup});
}

}  // namespace
}  // namespace quorvex::r

extern "C" SEXP wrap__rs_data_swiss_roll(SEXP s_n_samples, SEXP s_noise, SEXP s_seed) {
    using namespace quorvex::r;
    return run("rs_data_swiss_roll", [&]() -> SEXP {
        const auto n_samples = as_count(s_n_samples);
        const auto noise = as_number(s_noise);
        const auto seed = as_count(s_seed);
        return body_rs_data_swiss_roll(n_samples, noise, seed);
    });
}

extern "C" SEXP wrap__rs_data_biased_swiss_roll(SEXP s_n_samples, SEXP s_noise, SEXP s_bias, SEXP s_seed) {
    using namespace quorvex::r;
    return run("rs_data_biased_swiss_roll", [&]() -> SEXP {
        const auto n_samples = as_count(s_n_samples);
        const auto noise = as_number(s_noise);
        const auto bias = as_number(s_bias);
        const auto seed = as_count(s_seed);
        return body_rs_data_biased_swiss_roll(n_samples, noise, bias, seed);
    });
}

extern "C" SEXP wrap__rs_data_clusters(SEXP s_n_samples, SEXP s_dim, SEXP s_n_clusters, SEXP s_seed) {
    using namespace quorvex::r;
    return run("rs_data_clusters", [&]() -> SEXP {
        const auto n_samples = as_count(s_n_samples);
        const auto dim = as_count(s_dim);
        const auto n_clusters = as_count(s_n_clusters);
        const auto seed = as_count(s_seed);
        return body_rs_data_clusters(n_samples, dim, n_clusters, seed);
    });
}

extern "C" SEXP wrap__rs_data_trajectory(SEXP s_n_samples, SEXP s_dim, SEXP s_topology, SEXP s_cell_trajectories, SEXP s_noise, SEXP s_seed) {
    using namespace quorvex::r;
    return run("rs_data_trajectory", [&]() -> SEXP {
        const auto n_samples = as_count(s_n_samples);
        const auto dim = as_count(s_dim);
        const auto topology = as_string(s_topology);
        // as_nullable_list lets an R NULL through, so the body's Rf_isNull check can choose the
        // named topology.
        const auto cell_trajectories = as_nullable_list(s_cell_trajectories);
        const auto noise = as_number(s_noise);
        const auto seed = as_count(s_seed);
        return body_rs_data_trajectory(n_samples, dim, topology, cell_trajectories, noise, seed);
    });
}

extern "C" SEXP wrap__rs_data_hierarchical(SEXP s_n_samples, SEXP s_dim, SEXP s_n_supergroups, SEXP s_n_subclusts, SEXP s_supergroup_spread, SEXP s_subcluster_spread, SEXP s_point_std, SEXP s_seed) {
    using namespace quorvex::r;
    return run("rs_data_hierarchical", [&]() -> SEXP {
        const auto n_samples = as_count(s_n_samples);
        const auto dim = as_count(s_dim);
        const auto n_supergroups = as_count(s_n_supergroups);
        const auto n_subclusts = as_count(s_n_subclusts);
        const auto supergroup_spread = as_number(s_supergroup_spread);
        const auto subcluster_spread = as_number(s_subcluster_spread);
        const auto point_std = as_number(s_point_std);
        const auto seed = as_count(s_seed);
        return body_rs_data_hierarchical(n_samples, dim, n_supergroups, n_subclusts, supergroup_spread, subcluster_spread, point_std, seed);
    });
}
