/*
 * Reads each method's settings from a named R list into a struct whose field initialisers are the
 * defaults: the list becomes a ParamMap, then keys are read one by one, keeping the default when a
 * key is absent or reads as nothing. QV_GLUE_TRY returns the first reader error at once, so keys
 * after a failure are never checked. Option strings go through small name parsers, and
 * kmeans_params_wrapper_text renders the k-means result for display.
 */
#include "r/stats_parsers.h"

#include <cmath>

#include "core/format.h"
#include "core/saturate.h"
#include "core/text.h"
#include "r/params.h"

// Binds the value of a GlueResult expression to `var`, or returns its error.
#define QV_GLUE_TRY(var, expr)                                    \
    auto var##_result = (expr);                                   \
    if (!var##_result.ok()) return core::make_err(std::move(var##_result).error()); \
    auto var = std::move(var##_result).value()

namespace quorvex::r::stats {

namespace {

const char* assignment_name(cluster::KMeansAssignment a) {
    switch (a) {
        case cluster::KMeansAssignment::HamerlyGemm:
            return "HamerlyGemm";
        case cluster::KMeansAssignment::HamerlySimd:
            return "HamerlySimd";
        case cluster::KMeansAssignment::Gemm:
            return "GemmLloyd";
        case cluster::KMeansAssignment::DirectSimd:
            return "ParallelLloyd";
        case cluster::KMeansAssignment::Auto:
            break;
    }
    // Auto, and any value outside the listed cases, prints as absent.
    return "absent";
}

// gemm TRUE picks HamerlyGemm or Gemm depending on hamerly; otherwise hamerly TRUE picks
// HamerlySimd; two absent flags leave the choice automatic.
std::optional<cluster::KMeansAssignment> assignment_from_flags(std::optional<bool> gemm, std::optional<bool> hamerly) {
    using A = cluster::KMeansAssignment;
    if (gemm.value_or(false)) return hamerly.value_or(false) ? A::HamerlyGemm : A::Gemm;
    if (hamerly.value_or(false)) return A::HamerlySimd;
    if (!gemm && !hamerly) return std::nullopt;
    return A::DirectSimd;  // one flag FALSE, the other FALSE or absent
}

template <class T>
T value_or(const std::optional<T>& v, T fallback) {
    return v ? *v : fallback;
}

}  // namespace

std::string kmeans_params_wrapper_text(const KMeansParamsWrapper& p) {
    return "KMeansParamsWrapper { iters: " + std::to_string(p.iters) +
           ", init: " + (p.init ? cluster::kmeans_init_name(*p.init) : "absent") +
           ", path: " + (p.path ? assignment_name(*p.path) : "absent") +
           ", balanced: " + (p.balanced ? "true" : "false") + " }";
}

// `default_iters` replaces the struct default of 30 when k_means_iter is absent or NaN; a value
// below 1 or with a fraction fails before any other key is read.
GlueResult<KMeansParamsWrapper> parse_kmeans_params_list(SEXP list, std::uint64_t default_iters) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    KMeansParamsWrapper p;
    QV_GLUE_TRY(iters, param_whole_number_at_least(map, "k_means_iter", 1));
    p.iters = value_or(iters, default_iters);
    if (const auto text = read_string(param_value(map, "k_means_init"))) {
        p.init = cluster::parse_kmeans_init(*text);
        // An unrecognised initialisation name fails quoting the text as given; when k_means_init
        // does not read as a string, init stays unset.
        if (!p.init) return glue_error("Invalid k-means initialisation: " + *text);
    }
    p.path = assignment_from_flags(read_logical(param_value(map, "gemm")), read_logical(param_value(map, "hamerly")));
    // balanced is never read from the list.
    p.balanced = false;
    return p;
}

GlueResult<KMeansParamsWrapper> parse_kmeans_params_list_default(SEXP list) {
    return parse_kmeans_params_list(list, 30);
}

// The unseeded variant differs from parse_pca_params_list only in its defaults (100 iterations,
// tolerance 1e-4) and in having no seed key; tol, centre and scale keep their defaults when their
// readers return nothing.
GlueResult<PcaListParams> parse_pca_params_list_unseeded(SEXP list) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    PcaListParams p;
    QV_GLUE_TRY(n_pcs, param_whole_number_at_least(map, "n_pcs", 1));
    p.n_pcs = value_or(n_pcs, p.n_pcs);
    QV_GLUE_TRY(max_iter, param_whole_number_at_least(map, "max_iter", 1));
    p.max_iter = value_or(max_iter, p.max_iter);
    p.tol = value_or(read_real(param_value(map, "tol")), p.tol);
    p.centre = value_or(read_logical(param_value(map, "centre")), p.centre);
    p.scale = value_or(read_logical(param_value(map, "scale")), p.scale);
    return p;
}

GlueResult<SeededPcaListParams> parse_pca_params_list(SEXP list) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    SeededPcaListParams p;
    QV_GLUE_TRY(n_pcs, param_whole_number_at_least(map, "n_pcs", 1));
    p.n_pcs = value_or(n_pcs, p.n_pcs);
    QV_GLUE_TRY(max_iter, param_whole_number_at_least(map, "max_iter", 1));
    p.max_iter = value_or(max_iter, p.max_iter);
    p.tol = value_or(read_real(param_value(map, "tol")), p.tol);
    // seed accepts 0 here, unlike n_pcs and max_iter, which must be at least 1.
    QV_GLUE_TRY(seed, param_whole_number(map, "seed"));
    p.seed = value_or(seed, p.seed);
    p.centre = value_or(read_logical(param_value(map, "centre")), p.centre);
    p.scale = value_or(read_logical(param_value(map, "scale")), p.scale);
    return p;
}

GlueResult<LanczosListParams> parse_lanczos_params_list(const ParamMap& map) {
    LanczosListParams p;
    QV_GLUE_TRY(basis, param_whole_number_at_least(map, "lanczos_basis_size", 1));
    // basis_size is copied as an optional, so an absent lanczos_basis_size leaves it unset instead
    // of taking a default.
    p.basis_size = basis;
    QV_GLUE_TRY(restarts, param_whole_number_at_least(map, "lanczos_max_restarts", 1));
    p.max_restarts = value_or(restarts, p.max_restarts);
    p.tol = value_or(read_real(param_value(map, "lanczos_tol")), p.tol);
    return p;
}

std::optional<SnnSimilarity> parse_snn_similarity(const std::string& text) {
    const std::string lower = core::lower_ascii(text);
    if (lower == "jaccard") return SnnSimilarity::Jaccard;
    if (lower == "rank") return SnnSimilarity::Rank;
    return std::nullopt;
}

// Takes an already parsed map so one parameter list can serve several readers;
// knn_graph_params_from_r_list builds the map first.
GlueResult<KnnGraphSymmetry> parse_knn_graph_params_list(const ParamMap& map) {
    KnnGraphSymmetry p;
    const auto sym = read_string(param_value(map, "knn_sym"));
    if (!sym) return p;  // Snn, Jaccard, rescue, pruning 0.0625
    const std::string lower = core::lower_ascii(*sym);
    // The knn_sym text is compared lower-cased, so "SNN" and "snn" choose the same kind; only the
    // fields of the chosen kind are read, and keys of the other kinds are ignored.
    if (lower == "knn") {
        p.kind = KnnGraphSymmetry::Kind::Knn;
        p.binary = value_or(read_logical(param_value(map, "binary")), false);
        return p;
    }
    if (lower == "snn") {
        p.kind = KnnGraphSymmetry::Kind::Snn;
        if (const auto text = read_string(param_value(map, "snn_similarity"))) {
            const auto similarity = parse_snn_similarity(*text);
            // This error quotes the similarity as given, while an unknown knn_sym below is quoted
            // lower-cased.
            if (!similarity) return glue_error("Unknown snn_similarity '" + *text + "'");
            p.similarity = *similarity;
        }
        QV_GLUE_TRY(pruning, param_opt_number(map, "pruning"));
        p.pruning = value_or(pruning, p.pruning);
        p.rescue = value_or(read_logical(param_value(map, "rescue")), p.rescue);
        return p;
    }
    if (lower == "umap") {
        p.kind = KnnGraphSymmetry::Kind::Umap;
        QV_GLUE_TRY(local_connectivity, param_opt_number(map, "local_connectivity"));
        p.local_connectivity = value_or(local_connectivity, p.local_connectivity);
        QV_GLUE_TRY(mix_ratio, param_opt_number(map, "mix_ratio"));
        p.mix_ratio = value_or(mix_ratio, p.mix_ratio);
        return p;
    }
    return glue_error("Unknown knn_sym '" + lower + "'; expected 'snn', 'umap' or 'knn'");
}

GlueResult<KnnGraphSymmetry> knn_graph_params_from_r_list(SEXP list) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    return parse_knn_graph_params_list(map);
}

GlueResult<std::optional<LocalMoving>> parse_local_moving(const ParamMap& map) {
    const auto text = read_string(param_value(map, "local_moving"));
    if (!text) return std::optional<LocalMoving>();
    const auto moving = parse_local_moving_name(*text);
    if (!moving) return glue_error("Unknown local_moving '" + *text + "'; expected 'queue' or 'coloured'");
    return moving;
}

// Sorts n_iterations into three outcomes: absent, NULL or NaN gives NotGiven; a negative number
// gives UntilStable; a finite whole number of at least 1 gives Fixed with that count. So 3 gives
// Fixed 3 and -1 gives UntilStable, while 0, 0.5 or +Inf fail.
GlueResult<IterationLimit> parse_n_iterations(const ParamMap& map) {
    QV_GLUE_TRY(v, param_opt_number(map, "n_iterations"));
    IterationLimit limit;
    if (!v) return limit;
    if (*v < 0.0) {
        limit.kind = IterationLimit::Kind::UntilStable;
        return limit;
    }
    // Negative values are handled before this test, so -0.5, which has a fraction, still means
    // iterating until stable.
    if (*v >= 1.0 && std::isfinite(*v) && *v == std::trunc(*v)) {
        limit.kind = IterationLimit::Kind::Fixed;
        limit.count = core::saturate_cast<std::uint64_t>(*v);
        return limit;
    }
    return glue_error("n_iterations must be a positive whole number, or negative to iterate until stable; got " +
                      core::format_real(*v));
}

// Reads resolution, beta, the iteration limit, min_gain, refine, seed and local_moving in that
// order, returning the first error met.
GlueResult<LeidenListParams> parse_leiden_params_list(SEXP list) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    LeidenListParams p;
    QV_GLUE_TRY(resolution, param_opt_number(map, "resolution"));
    p.resolution = value_or(resolution, p.resolution);
    QV_GLUE_TRY(beta, param_opt_number(map, "beta"));
    p.beta = value_or(beta, p.beta);
    QV_GLUE_TRY(limit, parse_n_iterations(map));
    // NotGiven falls back to 5 iterations; UntilStable clears the count.
    switch (limit.kind) {
        case IterationLimit::Kind::NotGiven:
            p.n_iterations = 5;
            break;
        case IterationLimit::Kind::UntilStable:
            p.n_iterations = std::nullopt;
            break;
        case IterationLimit::Kind::Fixed:
            p.n_iterations = limit.count;
            break;
    }
    QV_GLUE_TRY(min_gain, param_opt_number(map, "min_gain"));
    p.min_gain = value_or(min_gain, p.min_gain);
    p.refine = value_or(read_logical(param_value(map, "refine")), p.refine);
    QV_GLUE_TRY(seed, param_whole_number(map, "seed"));
    p.seed = value_or(seed, p.seed);
    QV_GLUE_TRY(moving, parse_local_moving(map));
    // An absent local_moving falls back to the queue strategy; an unknown name has already failed
    // above.
    p.local_moving = value_or(moving, LocalMoving::Queue);
    return p;
}

GlueResult<SolverListParams> parse_solver_params_list(SEXP list) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    SolverListParams p;
    // These keys have no range checks and raise no errors: whatever the plain readers return
    // replaces the default, and a value they return nothing for keeps it.
    p.maxit = value_or(read_integer(param_value(map, "maxit")), p.maxit);
    p.alpha = value_or(read_real(param_value(map, "alpha")), p.alpha);
    p.max_tol = value_or(read_real(param_value(map, "max_tol")), p.max_tol);
    p.verbose = value_or(read_logical(param_value(map, "verbose")), p.verbose);
    return p;
}

namespace {
// An R integer count: the default when absent or not an integer; a negative
// value is refused (it would otherwise wrap to an enormous count).
GlueResult<std::uint64_t> integer_count(const ParamMap& map, const std::string& key, std::uint64_t fallback) {
    const auto v = read_integer(param_value(map, key));
    if (!v) return fallback;
    if (*v < 0) return glue_error("'" + key + "' must be a non-negative integer, got " + std::to_string(*v));
    return static_cast<std::uint64_t>(*v);
}
}  // namespace

GlueResult<DictionaryListParams> parse_dictionary_params_list(SEXP list) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    DictionaryListParams p;
    // Counts are read in struct order, so with both sparsity and dict_size negative only the
    // sparsity error is returned.
    QV_GLUE_TRY(sparsity, integer_count(map, "sparsity", p.sparsity));
    p.sparsity = sparsity;
    QV_GLUE_TRY(dict_size, integer_count(map, "dict_size", p.dict_size));
    p.dict_size = dict_size;
    p.alpha = value_or(read_real(param_value(map, "alpha")), p.alpha);
    p.beta = value_or(read_real(param_value(map, "beta")), p.beta);
    QV_GLUE_TRY(max_iter, integer_count(map, "max_iter", p.max_iter));
    p.max_iter = max_iter;
    QV_GLUE_TRY(k_neighbours, integer_count(map, "k_neighbours", p.k_neighbours));
    p.k_neighbours = k_neighbours;
    QV_GLUE_TRY(admm_iter, integer_count(map, "admm_iter", p.admm_iter));
    p.admm_iter = admm_iter;
    p.rho = value_or(read_real(param_value(map, "rho")), p.rho);
    return p;
}

GlueResult<PermutationListParams> parse_permutation_params_list(SEXP list) {
    QV_GLUE_TRY(map, param_list_to_map_checked(list));
    PermutationListParams p;
    if (const auto seed = read_real(param_value(map, "seed"))) p.seed = core::saturate_cast<std::uint64_t>(*seed);
    // permutations and anchors must be whole numbers of at least 1; a negative or fractional value
    // fails before symmetric, centre and ks_test are read.
    QV_GLUE_TRY(permutations, param_whole_number_at_least(map, "permutations", 1));
    p.permutations = value_or(permutations, p.permutations);
    QV_GLUE_TRY(anchors, param_whole_number_at_least(map, "anchors", 1));
    p.anchors = value_or(anchors, p.anchors);
    p.symmetric = value_or(read_logical(param_value(map, "symmetric")), p.symmetric);
    p.centre = value_or(read_logical(param_value(map, "centre")), p.centre);
    p.ks_test = value_or(read_logical(param_value(map, "ks_test")), p.ks_test);
    return p;
}

}  // namespace quorvex::r::stats
