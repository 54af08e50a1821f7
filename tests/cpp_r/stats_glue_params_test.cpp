// The statistics glue's parameter readers and method parsers on R lists
// written as R code.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "r/stats_params.h"
#include "r/stats_parsers.h"
#include "r_session.h"
#include "r_value.h"

using namespace quorvex;
namespace gs = quorvex::r::stats;
using rtest::eval_r;

namespace {

// Largest 64-bit unsigned value; the whole-number readers are expected to saturate to it for
// doubles far beyond its range, such as 1e30.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// Gives the error text of a result, or the marker "<ok>" when it succeeded, so an unexpected
// success shows up as a readable string mismatch in EXPECT_EQ.
template <class T>
std::string err(const gs::GlueResult<T>& r) {
    return r.ok() ? std::string("<ok>") : r.error().text;
}

// The map of an R list that must read.
struct Map {
    rtest::RValue list;
    gs::ParamMap map;
    // list is declared before map, so it is evaluated before map reads it; value() on a failed
    // conversion ends the test, so only lists that must convert belong here.
    explicit Map(const std::string& code) : list(eval_r(code)), map(gs::param_list_to_map_checked(list).value()) {}
};

}  // namespace

// NULL and an empty list both give an empty map, while a list with no names at all is refused,
// whether it was built unnamed or stripped by unname().
TEST(StatsGlueParams, ListToMap) {
    EXPECT_TRUE(gs::param_list_to_map_checked(eval_r("list()")).value().empty());
    EXPECT_TRUE(gs::param_list_to_map_checked(eval_r("NULL")).value().empty());
    EXPECT_EQ(err(gs::param_list_to_map_checked(eval_r("list(1, 2)"))),
              "The parameter list has no names; did an `unname()` slip in?");
    EXPECT_EQ(err(gs::param_list_to_map_checked(eval_r("unname(list(a = 1))"))),
              "The parameter list has no names; did an `unname()` slip in?");
    // A repeated name is stored once: the map keeps two keys, and reading a gives 2, the later of
    // the two entries.
    const Map twice("list(a = 1, b = 'x', a = 2)");
    ASSERT_EQ(twice.map.size(), 2u);
    EXPECT_EQ(gs::param_opt_number(twice.map, "a").value(), 2.0);  // the last occurrence wins
    // A partly named list is accepted, and its unnamed element is stored under the empty key.
    const Map partly("list(a = 1, 7)");
    EXPECT_EQ(gs::param_opt_number(partly.map, "").value(), 7.0);  // unnamed under ""
    EXPECT_EQ(gs::r_list_parse_error_display({"bad key"}), "R list parsing failed: bad key");
}

// Only a length-one double or integer counts as a number, and 3L widens to 3.0.
TEST(StatsGlueParams, OptNumber) {
    const Map m("list(i = 3L, d = 2.5, na = NA_real_, nan = NaN, null = NULL, ina = NA_integer_, t = TRUE,"
                " s = '3', two = c(1, 2), empty = numeric(0))");
    EXPECT_EQ(gs::param_opt_number(m.map, "i").value(), 3.0);
    EXPECT_EQ(gs::param_opt_number(m.map, "d").value(), 2.5);
    // NA_real_, NaN, NULL and a missing key all read as absent rather than as an error.
    for (const char* key : {"na", "nan", "null", "absent"})
        EXPECT_FALSE(gs::param_opt_number(m.map, key).value().has_value()) << key;
    // NA_integer_ is an error here, though NA_real_ is absent; so are a logical, a string, a
    // length-two vector and an empty vector.
    for (const std::string key : {"ina", "t", "s", "two", "empty"})
        EXPECT_EQ(err(gs::param_opt_number(m.map, key)), "'" + key + "' must be a single number, got something else");
}

TEST(StatsGlueParams, WholeNumberAtLeast) {
    const Map m("list(k0 = 0L, frac = 2.5, d3 = 3, i3 = 3L, big = 1e16, top = 2^53, inf = Inf, ninf = -Inf,"
                " nan = NaN, na = NA_real_, s = 'a', neg = -2)");
    // Each check uses the lower bound 1, which is printed back in the message.
    auto at1 = [&](const char* key) { return gs::param_whole_number_at_least(m.map, key, 1); };
    EXPECT_EQ(err(at1("k0")), "'k0' must be a whole number >= 1, got 0");
    EXPECT_EQ(err(at1("frac")), "'frac' must be a whole number >= 1, got 2.5");
    // 2^53 is accepted further down, while 1e16, just above it, is refused with all its digits
    // printed.
    EXPECT_EQ(err(at1("big")), "'big' must be a whole number >= 1, got 10000000000000000");
    EXPECT_EQ(err(at1("inf")), "'inf' must be a whole number >= 1, got inf");
    EXPECT_EQ(err(at1("ninf")), "'ninf' must be a whole number >= 1, got -inf");
    EXPECT_EQ(err(at1("neg")), "'neg' must be a whole number >= 1, got -2");
    // Unlike param_opt_number, NA_real_ is an error here, while NaN below still reads as absent.
    EXPECT_EQ(err(at1("na")), "'na' must be a single number, got something else");
    EXPECT_EQ(err(at1("s")), "'s' must be a single number, got something else");
    EXPECT_EQ(*at1("d3").value(), 3u);
    EXPECT_EQ(*at1("i3").value(), 3u);
    EXPECT_EQ(*at1("top").value(), 9007199254740992u);
    EXPECT_FALSE(at1("nan").value().has_value());
    EXPECT_FALSE(at1("absent").value().has_value());
    // Without a lower bound, 0 is accepted.
    EXPECT_EQ(*gs::param_whole_number(m.map, "k0").value(), 0u);
    EXPECT_EQ(err(gs::param_whole_number_at_least(m.map, "d3", 4)), "'d3' must be a whole number >= 4, got 3");
}

TEST(StatsGlueParams, RequiredNumberAndWholeOr) {
    const Map m("list(lambda_null = NULL, lambda_i = NA_integer_, lambda = 0.5)");
    // A missing key and a NULL value give different messages, both naming the caller's context
    // "model".
    EXPECT_EQ(err(gs::param_required_number(m.map, "missing", "model")), "model is missing 'missing'");
    EXPECT_EQ(err(gs::param_required_number(m.map, "lambda_null", "model")),
              "model field 'lambda_null' is not a single number");
    EXPECT_EQ(err(gs::param_required_number(m.map, "lambda_i", "model")),
              "'lambda_i' must be a single number, got something else");
    EXPECT_EQ(gs::param_required_number(m.map, "lambda", "model").value(), 0.5);

    // param_whole_number_or replaces every failure with the caller's own text, so each bad value
    // gives exactly the fallback.
    const std::string fallback = "need a count";
    for (const char* bad : {"-1", "1.5", "Inf", "NA", "NA_real_", "NaN", "'4'", "c(4, 4)", "TRUE"})
        EXPECT_EQ(err(gs::param_whole_number_or(eval_r(bad), fallback)), fallback) << bad;
    // A null pointer is handled like a bad value, not dereferenced.
    EXPECT_EQ(err(gs::param_whole_number_or(nullptr, fallback)), fallback);
    for (const char* four : {"4", "4L", "4.0"}) EXPECT_EQ(gs::param_whole_number_or(eval_r(four), fallback).value(), 4u);
    // -0 compares equal to 0, so it is not negative and reads as 0.
    EXPECT_EQ(gs::param_whole_number_or(eval_r("-0"), fallback).value(), 0u);
    // Huge values saturate instead of failing: 1e30 gives the largest uint64.
    EXPECT_EQ(gs::param_whole_number_or(eval_r("1e30"), fallback).value(), kMax64);
}

TEST(StatsGlueParsers, KMeansPathCells) {
    using A = cluster::KMeansAssignment;
    // A null pointer leaves that key out of the list entirely.
    struct Cell {
        const char* gemm;
        const char* hamerly;
        std::optional<A> path;
    };
    // "absent" covers a missing key, NA and a value that is not logical
    const Cell cells[] = {{"TRUE", "TRUE", A::HamerlyGemm},    {"TRUE", "FALSE", A::Gemm},
                          {"TRUE", nullptr, A::Gemm},          {"FALSE", "TRUE", A::HamerlySimd},
                          {"FALSE", "FALSE", A::DirectSimd},   {"FALSE", nullptr, A::DirectSimd},
                          {nullptr, "TRUE", A::HamerlySimd},   {nullptr, "FALSE", A::DirectSimd},
                          {nullptr, nullptr, std::nullopt},    {"TRUE", "NA", A::Gemm},
                          {"1", "'yes'", std::nullopt}};
    for (const auto& c : cells) {
        // Every list sets k_means_iter = 5L, so iters must come out as 5 whatever the path.
        std::string code = "list(k_means_iter = 5L";
        if (c.gemm) code += std::string(", gemm = ") + c.gemm;
        if (c.hamerly) code += std::string(", hamerly = ") + c.hamerly;
        code += ")";
        // gemm picks the Gemm family and hamerly its Hamerly variant; gemm absent acts like FALSE
        // once hamerly is given, and both absent leave the path unset. In the last cell "1" and
        // 'yes' are not logical, so both count as absent and the path is nullopt.
        const auto p = gs::parse_kmeans_params_list_default(eval_r(code)).value();
        EXPECT_EQ(p.path, c.path) << code;
        EXPECT_EQ(p.iters, 5u);
        EXPECT_FALSE(p.balanced);
    }
    // gemm = TRUE with no hamerly is the Gemm path, shown as GemmLloyd, and the iteration count
    // falls back to 30.
    const auto both = gs::parse_kmeans_params_list_default(eval_r("list(gemm = TRUE, k_means_init = 'random')")).value();
    EXPECT_EQ(gs::kmeans_params_wrapper_text(both),
              "KMeansParamsWrapper { iters: 30, init: Random, path: GemmLloyd, balanced: false }");
    // hamerly = FALSE alone selects DirectSimd, shown as ParallelLloyd; the unset init is shown as
    // absent.
    const auto none = gs::parse_kmeans_params_list_default(eval_r("list(hamerly = FALSE)")).value();
    EXPECT_EQ(gs::kmeans_params_wrapper_text(none),
              "KMeansParamsWrapper { iters: 30, init: absent, path: ParallelLloyd, balanced: false }");
}

TEST(StatsGlueParsers, KMeansInitAndIterations) {
    // The string 'PlusPlus' selects KMeansParallel.
    EXPECT_EQ(gs::parse_kmeans_params_list_default(eval_r("list(k_means_init = 'PlusPlus')")).value().init,
              cluster::KMeansInit::KMeansParallel);
    // Spellings other than the accepted one are refused, and the message quotes the value exactly
    // as given.
    EXPECT_EQ(err(gs::parse_kmeans_params_list_default(eval_r("list(k_means_init = 'kmeans++')"))),
              "Invalid k-means initialisation: kmeans++");
    EXPECT_EQ(err(gs::parse_kmeans_params_list_default(eval_r("list(k_means_init = 'KMeans++')"))),
              "Invalid k-means initialisation: KMeans++");  // as given
    // A non-string init is ignored instead of refused.
    EXPECT_FALSE(gs::parse_kmeans_params_list_default(eval_r("list(k_means_init = 1)")).value().init.has_value());
    EXPECT_EQ(err(gs::parse_kmeans_params_list_default(eval_r("list(k_means_iter = 0L)"))),
              "'k_means_iter' must be a whole number >= 1, got 0");
    EXPECT_EQ(gs::parse_kmeans_params_list_default(eval_r("list()")).value().iters, 30u);
    // The second argument replaces the default of 30 iterations.
    EXPECT_EQ(gs::parse_kmeans_params_list(eval_r("list()"), 7).value().iters, 7u);
    EXPECT_EQ(err(gs::parse_kmeans_params_list_default(eval_r("list(3)"))),
              "The parameter list has no names; did an `unname()` slip in?");
}

TEST(StatsGlueParsers, PcaAndLanczos) {
    // Unseeded defaults are tol 1e-4, max_iter 100, centre on and scale off; n_pcs = 3.0 is
    // accepted as 3.
    const auto u = gs::parse_pca_params_list_unseeded(eval_r("list(tol = 1L, n_pcs = 3.0)")).value();
    EXPECT_EQ(u.tol, 1e-4);  // an integer tol is ignored
    EXPECT_EQ(u.n_pcs, 3u);
    EXPECT_EQ(u.max_iter, 100u);
    EXPECT_TRUE(u.centre);
    EXPECT_FALSE(u.scale);
    // The seeded parser has its own defaults, tol 1e-5 and max_iter 1000; centre = NA keeps centre
    // on, and seed 0 is allowed because its lower bound is 0.
    const auto s = gs::parse_pca_params_list(eval_r("list(tol = 1L, seed = 0, scale = TRUE, centre = NA)")).value();
    EXPECT_EQ(s.tol, 1e-5);
    EXPECT_EQ(s.max_iter, 1000u);
    EXPECT_EQ(s.seed, 0u);
    EXPECT_TRUE(s.scale);
    EXPECT_TRUE(s.centre);
    EXPECT_EQ(gs::parse_pca_params_list(eval_r("list(tol = 0.01)")).value().tol, 0.01);
    EXPECT_EQ(err(gs::parse_pca_params_list(eval_r("list(max_iter = 0)"))),
              "'max_iter' must be a whole number >= 1, got 0");
    // The bound 0 is named in the message, and -1L falls below it.
    EXPECT_EQ(err(gs::parse_pca_params_list(eval_r("list(seed = -1L)"))), "'seed' must be a whole number >= 0, got -1");

    const Map none("list()");
    // With no keys the basis size stays unset, restarts are 64 and tol is 1e-8.
    const auto l = gs::parse_lanczos_params_list(none.map).value();
    EXPECT_FALSE(l.basis_size.has_value());
    EXPECT_EQ(l.max_restarts, 64u);
    EXPECT_EQ(l.tol, 1e-8);
    const Map given("list(lanczos_basis_size = 20L, lanczos_tol = 1e-10)");
    EXPECT_EQ(*gs::parse_lanczos_params_list(given.map).value().basis_size, 20u);
    EXPECT_EQ(gs::parse_lanczos_params_list(given.map).value().tol, 1e-10);
    const Map zero("list(lanczos_basis_size = 0)");
    // A basis size must be at least 1.
    EXPECT_EQ(err(gs::parse_lanczos_params_list(zero.map)), "'lanczos_basis_size' must be a whole number >= 1, got 0");
}

TEST(StatsGlueParsers, KnnGraphSymmetry) {
    using K = gs::KnnGraphSymmetry::Kind;
    // knn_sym is matched without regard to case; SNN defaults to pruning 0.0625 with rescue on.
    const auto snn = gs::knn_graph_params_from_r_list(eval_r("list(knn_sym = 'SNN', snn_similarity = 'Rank')")).value();
    EXPECT_EQ(snn.kind, K::Snn);
    EXPECT_EQ(snn.similarity, gs::SnnSimilarity::Rank);
    EXPECT_EQ(snn.pruning, 0.0625);
    EXPECT_TRUE(snn.rescue);
    // The unknown knn_sym is quoted lower-cased, while an unknown snn_similarity is quoted as
    // given, so 'Cosine' fails but 'Rank' passed.
    EXPECT_EQ(err(gs::knn_graph_params_from_r_list(eval_r("list(knn_sym = 'MUTUAL')"))),
              "Unknown knn_sym 'mutual'; expected 'snn', 'umap' or 'knn'");
    EXPECT_EQ(err(gs::knn_graph_params_from_r_list(eval_r("list(knn_sym = 'snn', snn_similarity = 'Cosine')"))),
              "Unknown snn_similarity 'Cosine'");
    // without knn_sym nothing else is read
    const auto dflt = gs::knn_graph_params_from_r_list(eval_r("list(snn_similarity = 'cosine', pruning = 'x')")).value();
    EXPECT_EQ(dflt.kind, K::Snn);
    EXPECT_EQ(dflt.similarity, gs::SnnSimilarity::Jaccard);
    // KNN spelt with the KELVIN SIGN reads as knn
    const auto kelvin = gs::knn_graph_params_from_r_list(eval_r("list(knn_sym = '\\u212ANN', binary = TRUE)")).value();
    EXPECT_EQ(kelvin.kind, K::Knn);
    EXPECT_TRUE(kelvin.binary);
    // An integer local_connectivity widens to 2.0.
    const auto umap =
        gs::knn_graph_params_from_r_list(eval_r("list(knn_sym = 'umap', local_connectivity = 2L, mix_ratio = 0.5)"))
            .value();
    EXPECT_EQ(umap.kind, K::Umap);
    EXPECT_EQ(umap.local_connectivity, 2.0);
    EXPECT_EQ(umap.mix_ratio, 0.5);
    // A logical pruning is refused rather than read as 1.
    EXPECT_EQ(err(gs::knn_graph_params_from_r_list(eval_r("list(knn_sym = 'snn', pruning = TRUE)"))),
              "'pruning' must be a single number, got something else");
}

TEST(StatsGlueParsers, Leiden) {
    auto iters = [](const char* v) {
        // Each call builds a list holding only n_iterations, so every other field keeps its
        // default.
        return gs::parse_leiden_params_list(eval_r(std::string("list(n_iterations = ") + v + ")"));
    };
    EXPECT_FALSE(iters("-1").value().n_iterations.has_value());  // until stable
    EXPECT_FALSE(iters("-Inf").value().n_iterations.has_value());
    EXPECT_EQ(*iters("10").value().n_iterations, 10u);
    EXPECT_EQ(*iters("10L").value().n_iterations, 10u);
    // NaN falls back to the default of 5 iterations, and 1e30 saturates to the largest uint64.
    EXPECT_EQ(*iters("NaN").value().n_iterations, 5u);
    EXPECT_EQ(*iters("1e30").value().n_iterations, std::numeric_limits<std::uint64_t>::max());
    const std::string text = "n_iterations must be a positive whole number, or negative to iterate until stable; got ";
    // Zero, fractions and +Inf are refused, with the value printed back; only negatives mean until
    // stable.
    EXPECT_EQ(err(iters("0")), text + "0");
    EXPECT_EQ(err(iters("0.5")), text + "0.5");
    EXPECT_EQ(err(iters("2.5")), text + "2.5");
    EXPECT_EQ(err(iters("Inf")), text + "inf");

    const auto d = gs::parse_leiden_params_list(eval_r("list()")).value();
    EXPECT_EQ(*d.n_iterations, 5u);
    EXPECT_EQ(d.resolution, 1.0);
    EXPECT_EQ(d.beta, 0.01);
    EXPECT_EQ(d.min_gain, 0.0);
    EXPECT_EQ(d.seed, 42u);
    EXPECT_TRUE(d.refine);
    EXPECT_EQ(d.local_moving, gs::LocalMoving::Queue);
    // Both Colored and COLOURED select Coloured, matched without regard to case or spelling.
    EXPECT_EQ(gs::parse_leiden_params_list(eval_r("list(local_moving = 'Colored')")).value().local_moving,
              gs::LocalMoving::Coloured);
    EXPECT_EQ(gs::parse_leiden_params_list(eval_r("list(local_moving = 'COLOURED', resolution = 2L)")).value().resolution,
              2.0);
    // The unknown value is quoted as given, not lower-cased.
    EXPECT_EQ(err(gs::parse_leiden_params_list(eval_r("list(local_moving = 'Random')"))),
              "Unknown local_moving 'Random'; expected 'queue' or 'coloured'");
    // A numeric local_moving is ignored and the Queue default stays.
    EXPECT_EQ(gs::parse_leiden_params_list(eval_r("list(local_moving = 3)")).value().local_moving,
              gs::LocalMoving::Queue);
}

TEST(StatsGlueParsers, SolverDictionaryPermutation) {
    // A double maxit is ignored and the default 200 stays, while 500L below is taken.
    EXPECT_EQ(gs::parse_solver_params_list(eval_r("list(maxit = 500.0)")).value().maxit, 200);
    const auto s = gs::parse_solver_params_list(eval_r("list(maxit = 500L, alpha = 2L, max_tol = 0.1, verbose = TRUE)"))
                       .value();
    EXPECT_EQ(s.maxit, 500);
    // alpha = 2L leaves alpha at 1.0.
    EXPECT_EQ(s.alpha, 1.0);
    EXPECT_EQ(s.max_tol, 0.1);
    EXPECT_TRUE(s.verbose);

    const auto d = gs::parse_dictionary_params_list(eval_r("list(sparsity = 7, dict_size = 9L, rho = 0.5)")).value();
    EXPECT_EQ(d.sparsity, 5u);  // a double is not an integer
    EXPECT_EQ(d.dict_size, 9u);
    EXPECT_EQ(d.rho, 0.5);
    EXPECT_EQ(d.max_iter, 20u);
    // k_neighbours only needs to be non-negative, and -3L breaks that.
    EXPECT_EQ(err(gs::parse_dictionary_params_list(eval_r("list(k_neighbours = -3L)"))),
              "'k_neighbours' must be a non-negative integer, got -3");
    // admm_iter has no lower bound of 1, so 0L is kept.
    EXPECT_EQ(gs::parse_dictionary_params_list(eval_r("list(admm_iter = 0L)")).value().admm_iter, 0u);

    auto seed = [](const char* v) {
        return gs::parse_permutation_params_list(eval_r(std::string("list(seed = ") + v + ")")).value().seed;
    };
    // An integer seed is ignored, giving the default 42; a double is truncated (7.9 gives 7), and
    // -3 and NaN both give 0.
    EXPECT_EQ(seed("7L"), 42u);
    EXPECT_EQ(seed("7.9"), 7u);
    EXPECT_EQ(seed("-3"), 0u);
    EXPECT_EQ(seed("NaN"), 0u);
    // NA_real_ counts as absent and keeps 42, while 2^64 saturates to the largest uint64.
    EXPECT_EQ(seed("NA_real_"), 42u);
    EXPECT_EQ(seed("2^64"), std::numeric_limits<std::uint64_t>::max());
    // Defaults are 2000 permutations and 40 anchors, not symmetric, with centring and the KS test
    // on.
    const auto p = gs::parse_permutation_params_list(eval_r("list()")).value();
    EXPECT_EQ(p.permutations, 2000u);
    EXPECT_EQ(p.anchors, 40u);
    EXPECT_FALSE(p.symmetric);
    EXPECT_TRUE(p.centre);
    EXPECT_TRUE(p.ks_test);
    EXPECT_EQ(err(gs::parse_permutation_params_list(eval_r("list(anchors = 0L)"))),
              "'anchors' must be a whole number >= 1, got 0");
}
