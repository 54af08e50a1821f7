/*
 * Routes a neighbour search to one of seven index builds by method name, then post-processes the
 * answers. search_nearest_neighbours parses the method, falling back to kMkNN with a message, and
 * refuses data that has rows but no columns. It asks build_and_query_neighbours for k + 1
 * neighbours so the point itself can be dropped, and hands the result to finish_neighbours. That
 * step removes each row's own index, trims every row to k and takes square roots of squared
 * Euclidean distances. The verbose level splits into a build flag (2 only) and a query flag (1 or
 * 2).
 */
#include "ann/dispatch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ann/annoy.h"
#include "ann/ball_tree.h"
#include "ann/exhaustive.h"
#include "ann/hnsw.h"
#include "ann/ivf.h"
#include "ann/kmknn.h"
#include "ann/nndescent.h"
#include "core/distance_metric.h"
#include "core/fault.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/saturate.h"
#include "core/text.h"

namespace quorvex::ann {

namespace {

// Prints the same warning text as metric_or_default. It is used only by the builds that receive an
// already parsed metric.
void warn_metric() {
    core::log_line("[WARNING] Weird string used for distance metric. Using default squared Euclidean distance");
}

// Declared ahead so search_nearest_neighbours can call it before its definition in the second
// anonymous namespace.
template <class T>
core::Result<core::KnnResult<T>, core::EmbeddingError> finish_neighbours(core::KnnResult<T> result, std::size_t k,
                                                                         const KnnParams<T>& params);

}  // namespace

// Matching is exact after ASCII lower-casing, so "KMKNN" is accepted but " kmknn" is not.
std::optional<KnnMethod> parse_knn_method(const std::string& text) {
    const std::string s = core::lower_ascii(text);
    if (s == "kmknn") return KnnMethod::KmKnn;
    if (s == "hnsw") return KnnMethod::Hnsw;
    if (s == "nndescent") return KnnMethod::NnDescent;
    if (s == "annoy") return KnnMethod::Annoy;
    if (s == "ivf") return KnnMethod::Ivf;
    if (s == "balltree") return KnnMethod::BallTree;
    if (s == "exhaustive") return KnnMethod::Exhaustive;
    return std::nullopt;
}

const char* knn_method_name(KnnMethod method) {
    switch (method) {
        case KnnMethod::KmKnn: return "kmknn";
        case KnnMethod::Hnsw: return "hnsw";
        case KnnMethod::NnDescent: return "nndescent";
        case KnnMethod::Annoy: return "annoy";
        case KnnMethod::Ivf: return "ivf";
        case KnnMethod::BallTree: return "balltree";
        case KnnMethod::Exhaustive: return "exhaustive";
    }
    // Reached only for a value outside the enumerators, for example an integer cast to KnnMethod.
    return "kmknn";
}

// Example: bt_budget 0.1 with n = 1000 gives a product of about 100 in f32, and a budget of 100
// once truncated. For double T the budget is first narrowed to float.
template <class T>
std::uint64_t ball_tree_budget(T bt_budget, std::size_t n) {
    const float product = static_cast<float>(bt_budget) * static_cast<float>(n);
    return core::saturate_cast<std::uint64_t>(product);
}

// Only the first match is removed. dists is erased at the same position only if it reaches that
// far, so lists of unequal length are tolerated. If i is absent, both lists are simply cut to k,
// which drops the farthest of the k + 1 answers. Example: k = 2 and i = 7 turn {4, 7, 9} into {4,
// 9}.
template <class T>
void drop_self_neighbour(std::size_t i, std::vector<std::size_t>& indices, std::vector<T>& dists, std::size_t k) {
    for (std::size_t j = 0; j < indices.size(); ++j) {
        if (indices[j] != i) continue;
        indices.erase(indices.begin() + static_cast<std::ptrdiff_t>(j));
        if (j < dists.size()) dists.erase(dists.begin() + static_cast<std::ptrdiff_t>(j));
        break;
    }
    if (indices.size() > k) indices.resize(k);
    if (dists.size() > k) dists.resize(k);
}

template <class T>
core::Result<core::KnnResult<T>, core::EmbeddingError> search_nearest_neighbours(const core::DenseMatrix<T>& data,
                                                                                 std::size_t k, std::string method,
                                                                                 const KnnParams<T>& params,
                                                                                 std::uint64_t seed,
                                                                                 std::size_t verbose) {
    (void)seed;
    // Only 2 turns on build details. Both 1 and 2 turn on query progress.
    const bool build_flag = verbose == 2;
    const bool query_flag = verbose == 1 || verbose == 2;
    (void)build_flag;

    const auto parsed_method = parse_knn_method(method);
    // This message prints whatever the verbose level.
    if (!parsed_method)
        core::log_line("Unrecognised approximate nearest neighbour method provided: " + method +
                       ". Default to KmKnn.");
    const KnnMethod which = parsed_method.value_or(KnnMethod::KmKnn);

    // Zero rows passes this test. Only a matrix with rows but no columns is refused.
    if (data.nrow() > 0 && data.ncol() == 0)
        return core::make_err(core::EmbeddingError::of(core::EmbeddingError::Kind::EmptyData));

    // One extra neighbour makes room for the row itself, which finish_neighbours removes. A k at
    // the size_t maximum is left as is so that k + 1 cannot wrap to 0.
    const std::size_t q = k == std::numeric_limits<std::size_t>::max() ? k : k + 1;

    auto queried = build_and_query_neighbours(data, which, q, params, seed, build_flag, query_flag);
    // Index errors are wrapped into embedding errors with from_ann.
    if (!queried.ok()) return core::make_err(core::EmbeddingError::from_ann(std::move(queried).error()));
    return finish_neighbours(std::move(queried).value(), k, params);
}

template <class T>
core::Result<core::KnnResult<T>, core::AnnError> build_and_query_neighbours(const core::DenseMatrix<T>& data,
                                                                           KnnMethod which, std::size_t q,
                                                                           const KnnParams<T>& params,
                                                                           std::uint64_t seed, bool build_flag,
                                                                           bool query_flag) {
    // kMkNN, Annoy and IVF take a parsed metric; the other builds parse the
    // text themselves (and warn there).
    if (which == KnnMethod::KmKnn || which == KnnMethod::Annoy || which == KnnMethod::Ivf) {
        // This only warns. Each case below parses the text again and falls back to squared
        // Euclidean.
        if (!core::parse_distance_metric(params.dist_metric)) warn_metric();
    }

    // Each case of the switch assigns queried, either the query result or the build error.
    core::Result<core::KnnResult<T>, core::AnnError> queried = core::KnnResult<T>{};
    switch (which) {
        case KnnMethod::Exhaustive: {
            auto index = build_exhaustive_index(data, params.dist_metric);
            queried = query_exhaustive_index(index, q, true, query_flag);
            break;
        }
        case KnnMethod::KmKnn: {
            const auto metric =
                core::parse_distance_metric(params.dist_metric).value_or(core::DistanceMetric::SquaredEuclidean);
            // n_list is the cluster count, and std::nullopt leaves the k-means settings at their
            // defaults.
            auto index = build_kmknn_index(data, metric, params.n_list, std::nullopt, seed, build_flag);
            if (!index.ok()) {
                queried = core::make_err(std::move(index).error());
                break;
            }
            queried = query_kmknn_index(index.value(), q, true, query_flag);
            break;
        }
        case KnnMethod::Ivf: {
            const auto metric =
                core::parse_distance_metric(params.dist_metric).value_or(core::DistanceMetric::SquaredEuclidean);
            auto index = build_ivf_index(data, metric, params.n_list, std::nullopt, seed, build_flag);
            if (!index.ok()) {
                queried = core::make_err(std::move(index).error());
                break;
            }
            // n_probes sets how many cells the IVF query searches per point.
            queried = query_ivf_index(index.value(), q, params.n_probes, true, query_flag);
            break;
        }
        case KnnMethod::Annoy: {
            // A forest of zero trees is refused before the build.
            if (params.n_tree == 0) {
                queried = core::make_err(core::AnnError::invalid_parameter("n_tree must be at least 1."));
                break;
            }
            const auto metric =
                core::parse_distance_metric(params.dist_metric).value_or(core::DistanceMetric::SquaredEuclidean);
            auto index = build_annoy_index(data, params.n_tree, metric, seed);
            if (!index.ok()) {
                queried = core::make_err(std::move(index).error());
                break;
            }
            queried = query_annoy_index(index.value(), q, params.search_budget, true, build_flag);
            break;
        }
        case KnnMethod::NnDescent: {
            NnDescentSettings<T> settings;
            settings.delta = params.delta;
            settings.diversify_prob = params.diversify_prob;
            // A row never holds more than n - 1 neighbours: a wider graph
            // only costs memory.
            if (params.extract_knn)
                settings.k = std::max<std::size_t>(30, std::min<std::size_t>(q, data.nrow()));
            auto index = build_nndescent_index(data, params.dist_metric, settings, seed, build_flag);
            if (!index.ok()) {
                queried = core::make_err(std::move(index).error());
                break;
            }
            // With extract_knn set, neighbours are read straight from the built graph. Otherwise
            // every row searches the graph with ef_budget.
            if (params.extract_knn)
                queried = extract_nndescent_knn(index.value(), std::optional<std::size_t>(q), true, true);
            else
                queried = query_nndescent_index(index.value(), q, params.ef_budget, true, query_flag);
            break;
        }
        case KnnMethod::Hnsw: {
            auto index = build_hnsw_index(data, params.m, params.ef_construction, params.dist_metric, seed, build_flag);
            if (!index.ok()) {
                queried = core::make_err(std::move(index).error());
                break;
            }
            queried = query_hnsw_index(index.value(), q, params.ef_search, true, query_flag);
            break;
        }
        case KnnMethod::BallTree: {
            auto tree = build_ball_tree(data, params.dist_metric, seed);
            if (!tree.ok()) {
                queried = core::make_err(std::move(tree).error());
                break;
            }
            // The examined-point budget scales with the row count through ball_tree_budget.
            queried = query_ball_tree(tree.value(), q, ball_tree_budget(params.bt_budget, data.nrow()), true,
                                      query_flag);
            break;
        }
    }
    return queried;
}

namespace {

template <class T>
core::Result<core::KnnResult<T>, core::EmbeddingError> finish_neighbours(core::KnnResult<T> result, std::size_t k,
                                                                         const KnnParams<T>& params) {
    // Every query above passes return_dist true, so a missing distance list is an internal fault.
    QV_CHECK(result.dist.has_value(), "neighbour query returned no distances");
    auto& rows = result.indices;
    auto& dists = *result.dist;
    QV_CHECK(dists.size() == rows.size(), "neighbour query returned mismatched rows");
    // Row i of the result belongs to query point i, so dropping i removes the self match. Each
    // task touches only its own row, in grains of 64.
    core::parallel_for(
        0, rows.size(), [&](std::size_t i) { drop_self_neighbour(i, rows[i], dists[i], k); }, 64);

    // Square roots are taken only when the text parses to SquaredEuclidean. Unknown text falls
    // back to squared Euclidean in the builds, but its distances stay squared here.
    if (core::parse_distance_metric(params.dist_metric) == core::DistanceMetric::SquaredEuclidean) {
        core::parallel_for(
            0, dists.size(),
            [&](std::size_t i) {
                for (auto& d : dists[i]) d = std::sqrt(d);
            },
            64);
    }
    return result;
}

}  // namespace

// Explicit instantiations emit the four templates for float and double.
#define QV_INSTANTIATE(T)                                                                                        \
    template core::Result<core::KnnResult<T>, core::EmbeddingError> search_nearest_neighbours<T>(                \
        const core::DenseMatrix<T>&, std::size_t, std::string, const KnnParams<T>&, std::uint64_t, std::size_t); \
    template core::Result<core::KnnResult<T>, core::AnnError> build_and_query_neighbours<T>(                      \
        const core::DenseMatrix<T>&, KnnMethod, std::size_t, const KnnParams<T>&, std::uint64_t, bool, bool);     \
    template void drop_self_neighbour<T>(std::size_t, std::vector<std::size_t>&, std::vector<T>&, std::size_t); \
    template std::uint64_t ball_tree_budget<T>(T, std::size_t);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::ann
