// Parsers of the statistics library's method settings, each from one named R
// list: k-means, PCA, Lanczos, the kNN-graph symmetrisation, Leiden, an
// iterative solver, dictionary learning and permutation testing. Keys are
// read in a fixed order and the first error is returned. Unknown option
// strings are errors here (the registered routines fall back instead).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cluster/kmeans_config.h"
#include "r/stats_params.h"
#include "stats_methods/leiden_helpers.h"

namespace quorvex::r::stats {

struct KMeansParamsWrapper {
    std::uint64_t iters = 30;
    std::optional<cluster::KMeansInit> init;        // none: the k-means code chooses
    std::optional<cluster::KMeansAssignment> path;  // none: automatic
    bool balanced = false;
};
// "KMeansParamsWrapper { iters: 30, init: KMeansParallel, path: GemmLloyd,
// balanced: false }"; an absent option reads "absent". The assignment
// strategies are named HamerlyGemm, HamerlySimd, GemmLloyd (Gemm) and
// ParallelLloyd (DirectSimd).
std::string kmeans_params_wrapper_text(const KMeansParamsWrapper& p);

GlueResult<KMeansParamsWrapper> parse_kmeans_params_list(SEXP list, std::uint64_t default_iters);
GlueResult<KMeansParamsWrapper> parse_kmeans_params_list_default(SEXP list);

struct PcaListParams {
    std::uint64_t n_pcs = 2;
    std::uint64_t max_iter = 100;
    double tol = 1e-4;
    bool centre = true;
    bool scale = false;
};

struct SeededPcaListParams {
    std::uint64_t n_pcs = 2;
    std::uint64_t max_iter = 1000;
    double tol = 1e-5;
    std::uint64_t seed = 42;
    bool centre = true;
    bool scale = false;
};

GlueResult<PcaListParams> parse_pca_params_list_unseeded(SEXP list);
GlueResult<SeededPcaListParams> parse_pca_params_list(SEXP list);

struct LanczosListParams {
    std::optional<std::uint64_t> basis_size;
    std::uint64_t max_restarts = 64;
    double tol = 1e-8;
};

GlueResult<LanczosListParams> parse_lanczos_params_list(const ParamMap& map);

enum class SnnSimilarity { Jaccard, Rank };
// Lower-cased: "jaccard" or "rank"; nothing otherwise.
std::optional<SnnSimilarity> parse_snn_similarity(const std::string& text);

struct KnnGraphSymmetry {
    enum class Kind { Knn, Snn, Umap };
    Kind kind = Kind::Snn;
    bool binary = false;                              // Knn
    SnnSimilarity similarity = SnnSimilarity::Jaccard;  // Snn
    bool rescue = true;                               // Snn
    double pruning = 0.0625;                          // Snn
    double local_connectivity = 1.0;                  // Umap
    double mix_ratio = 1.0;                           // Umap
};

GlueResult<KnnGraphSymmetry> parse_knn_graph_params_list(const ParamMap& map);
GlueResult<KnnGraphSymmetry> knn_graph_params_from_r_list(SEXP list);

// The Leiden local-moving strategy and its name reading.
using stats_methods::LocalMoving;
using stats_methods::parse_local_moving_name;
// `local_moving` absent or not a string: nothing; an unknown string fails.
GlueResult<std::optional<LocalMoving>> parse_local_moving(const ParamMap& map);

struct IterationLimit {
    enum class Kind { NotGiven, UntilStable, Fixed };
    Kind kind = Kind::NotGiven;
    std::uint64_t count = 0;  // Fixed
};
GlueResult<IterationLimit> parse_n_iterations(const ParamMap& map);

struct LeidenListParams {
    std::optional<std::uint64_t> n_iterations = 5;  // none: until stable
    double resolution = 1.0;
    double beta = 0.01;
    double min_gain = 0.0;
    std::uint64_t seed = 42;
    bool refine = true;
    LocalMoving local_moving = LocalMoving::Queue;
};
GlueResult<LeidenListParams> parse_leiden_params_list(SEXP list);

struct SolverListParams {
    std::int32_t maxit = 200;
    double alpha = 1.0;
    double max_tol = 1e-4;
    bool verbose = false;
};
GlueResult<SolverListParams> parse_solver_params_list(SEXP list);

struct DictionaryListParams {
    std::uint64_t sparsity = 5;
    std::uint64_t dict_size = 5;
    double alpha = 1.0;
    double beta = 1.0;
    std::uint64_t max_iter = 20;
    std::uint64_t k_neighbours = 5;
    std::uint64_t admm_iter = 5;
    double rho = 1.0;
};
// The counts are R integers; a negative one fails with "'<key>' must be a
// non-negative integer, got <v>".
GlueResult<DictionaryListParams> parse_dictionary_params_list(SEXP list);

struct PermutationListParams {
    std::uint64_t permutations = 2000;
    std::uint64_t anchors = 40;
    std::uint64_t seed = 42;
    bool symmetric = false;
    bool centre = true;
    bool ks_test = true;
};
// `seed` is read from a double only (truncated, saturating; an integer keeps
// the default).
GlueResult<PermutationListParams> parse_permutation_params_list(SEXP list);

}  // namespace quorvex::r::stats
