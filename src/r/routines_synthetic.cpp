// Routine bodies: synthetic.
#include "r/convert.h"
#include "r/frame.h"
#include "r/routines.h"

namespace quorvex::r {
namespace {

SEXP body_rs_data_swiss_roll(std::uint64_t n_samples, double noise, std::uint64_t seed) {
    (void)n_samples;
    (void)noise;
    (void)seed;
    not_built("rs_data_swiss_roll");
}

SEXP body_rs_data_biased_swiss_roll(std::uint64_t n_samples, double noise, double bias, std::uint64_t seed) {
    (void)n_samples;
    (void)noise;
    (void)bias;
    (void)seed;
    not_built("rs_data_biased_swiss_roll");
}

SEXP body_rs_data_clusters(std::uint64_t n_samples, std::uint64_t dim, std::uint64_t n_clusters, std::uint64_t seed) {
    (void)n_samples;
    (void)dim;
    (void)n_clusters;
    (void)seed;
    not_built("rs_data_clusters");
}

SEXP body_rs_data_trajectory(std::uint64_t n_samples, std::uint64_t dim, const std::string& topology, SEXP cell_trajectories, double noise, std::uint64_t seed) {
    (void)n_samples;
    (void)dim;
    (void)topology;
    (void)cell_trajectories;
    (void)noise;
    (void)seed;
    not_built("rs_data_trajectory");
}

SEXP body_rs_data_hierarchical(std::uint64_t n_samples, std::uint64_t dim, std::uint64_t n_supergroups, std::uint64_t n_subclusts, double supergroup_spread, double subcluster_spread, double point_std, std::uint64_t seed) {
    (void)n_samples;
    (void)dim;
    (void)n_supergroups;
    (void)n_subclusts;
    (void)supergroup_spread;
    (void)subcluster_spread;
    (void)point_std;
    (void)seed;
    not_built("rs_data_hierarchical");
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
