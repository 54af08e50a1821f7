/*
 * Runs the EVoC stages in order: neighbour lists to a fuzzy graph, the graph to a
 * label-propagation start and, as adjacency lists, to the node embedding, and the embedding to a
 * spanning tree and a single-linkage merge tree. From that tree, either one layer near a requested
 * cluster count is cut by bisecting the minimum cluster size, or the persistence selection returns
 * several layers. The neighbour lists are read only by the graph builder before they are moved
 * into the result.
 */
#include "evoc/pipeline.h"

#include <algorithm>
#include <string>

#include "core/fault.h"
#include "core/log.h"
#include "evoc/condensed_tree.h"
#include "evoc/fuzzy_graph.h"
#include "evoc/kd_tree_mst.h"
#include "evoc/multilevel_init.h"
#include "evoc/node_embedding.h"
#include "evoc/persistence_layers.h"
#include "evoc/single_linkage.h"
#include "graph/adjacency.h"

namespace quorvex::evoc {

namespace {

// A condensed tree cut at one minimum cluster size, kept whole so the chosen cut's tree and leaves
// feed the membership strengths without condensing again.
template <class T>
struct Candidate {
    CondensedTree<T> tree;
    std::vector<std::size_t> leaves;
    std::vector<std::int64_t> labels;
};

template <class T>
Candidate<T> cut_at(const std::vector<LinkageRow<T>>& linkage, std::size_t m, std::size_t size) {
    Candidate<T> c;
    c.tree = condense_tree(linkage, m, size);
    c.leaves = leaf_clusters(c.tree);
    c.labels = cluster_labels_from_leaves(c.tree, c.leaves, m);
    return c;
}

// One layer whose leaf-cluster count is near `target`, by bisection of the
// minimum cluster size.
template <class T>
void approx_layer(const std::vector<LinkageRow<T>>& linkage, std::size_t m, std::size_t target, EvocResult<T>& out) {
    // The search moves lo up when a size gives at least target leaves and hi down otherwise,
    // treating the count as falling as the size rises. For example, m = 100 starts at lo = 2, hi =
    // 50 and first tries 26.
    std::size_t lo = 2, hi = m / 2;
    // For m from 4 to 7, m / 2 is 2 or 3, so the ends are already equal or adjacent and only the
    // final comparison runs.
    if (m < 4 || m > 7) {
        for (;;) {
            const std::size_t mid = (lo + hi) / 2;
            // Stops once no untried size lies strictly between the ends; each probe condenses the
            // whole tree again.
            if (mid == lo || mid == hi) break;
            const std::size_t count = leaf_clusters(condense_tree(linkage, m, mid)).size();
            if (count >= target)
                lo = mid;
            else
                hi = mid;
            if (hi - lo <= 1) break;
        }
    }
    Candidate<T> a = cut_at(linkage, m, lo), b = cut_at(linkage, m, hi);
    auto gap = [&](const Candidate<T>& c) {
        const auto cnt = static_cast<long long>(c.leaves.size()), t = static_cast<long long>(target);
        return cnt > t ? cnt - t : t - cnt;
    };
    auto clustered = [](const Candidate<T>& c) {
        return std::count_if(c.labels.begin(), c.labels.end(), [](std::int64_t l) { return l >= 0; });
    };
    // The end whose leaf count is nearer target wins. On a tie, the one with more labelled points
    // (label >= 0) wins, and a full tie keeps lo. For example, target 10 with 12 leaves at lo and
    // 8 at hi ties on a gap of 2, so the labelled counts decide.
    bool take_b = false;
    if (gap(b) != gap(a))
        take_b = gap(b) < gap(a);
    else
        take_b = clustered(b) > clustered(a);
    Candidate<T>& w = take_b ? b : a;
    out.membership_strengths.push_back(cluster_membership_strengths(w.tree, w.leaves, w.labels));
    out.cluster_layers.push_back(std::move(w.labels));
    // A layer cut this way has no persistence score and records 0.0.
    out.persistence_scores.push_back(0.0);
}

}  // namespace

std::size_t evoc_embedding_dim(std::size_t n_neighbours, std::optional<std::size_t> given) {
    if (given) return *given;
    // For example, 15 neighbours give 15 / 4 = 3, raised to 4; 100 neighbours give 25, capped at
    // 16.
    return std::min<std::size_t>(16, std::max<std::size_t>(4, n_neighbours / 4));
}

template <class T>
EvocResult<T> fit_evoc(const core::DenseMatrix<T>& data, std::vector<std::vector<std::size_t>> knn_indices,
                       std::vector<std::vector<T>> knn_distances, const EvocParams<T>& params, std::uint64_t seed,
                       std::size_t verbose, const core::StageClock& start) {
    // Logging is on only at verbose 1 or 2, while the level handed to the stages is capped at 3.
    const bool talk = verbose == 1 || verbose == 2;
    const unsigned v = static_cast<unsigned>(std::min<std::size_t>(verbose, 3));
    auto say = [&](const std::string& line) {
        if (talk) core::log_line(line);
    };

    say("Constructing fuzzy simplicial set...");
    const core::StageClock t1;
    const CooGraph<T> graph = evoc_fuzzy_simplicial_set(knn_indices, knn_distances, params.n_neighbours,
                                                        params.neighbour_scale, params.symmetrise);
    // The embedding optimiser walks per-vertex lists; the triplet graph itself still feeds the
    // start.
    const graph::AdjacencyLists<T> adjacency = graph::coo_to_adjacency(graph);
    say("... fuzzy simplicial set done in " + t1.elapsed() + ".");

    const std::size_t dim = evoc_embedding_dim(params.n_neighbours, params.embedding_dim);
    const core::StageClock t2;
    say("Computing label propagation initialisation...");
    const std::vector<std::vector<T>> start_rows = label_prop_init(graph, dim, &data, seed, v);
    say("Label prop init done in " + t2.elapsed() + ".");
    say("Computing " + std::to_string(dim) + "-d node embedding (" + std::to_string(params.n_epochs) +
        " epochs)...");

    const core::StageClock t3;
    EmbeddingOptimiserParams<T> op;
    op.n_epochs = params.n_epochs;
    op.noise_level = params.noise_level;
    op.neg_sample_rate = T(1);
    op.lr = T(0.1);
    op.beta1 = T(0.5);
    op.beta2 = T(0.9);
    op.eps = T(1e-7);
    const std::vector<std::vector<T>> embedding = optimise_node_embedding(adjacency, dim, op, &start_rows, seed, v);
    say(" ... embedding done in " + t3.elapsed() + ".");
    say("Running density-based clustering...");

    const core::StageClock t4;
    EvocResult<T> out;
    const std::size_t m = embedding.size();
    if (params.approx_n_clusters) {
        if (m == 0) {
            // With no points the single layer is empty but present, so the three result lists stay
            // the same length.
            out.cluster_layers.emplace_back();
            out.membership_strengths.emplace_back();
            out.persistence_scores.push_back(0.0);
        } else {
            // edges stays non-const because single_linkage_tree sorts it in place.
            auto edges = kd_tree_mst(embedding, params.min_samples);
            const auto linkage = single_linkage_tree(edges, m);
            approx_layer(linkage, m, *params.approx_n_clusters, out);
        }
    } else if (m > 0) {
        // Reached only with points; with none and no target, the result has no layers at all.
        auto edges = kd_tree_mst(embedding, params.min_samples);
        const auto linkage = single_linkage_tree(edges, m);
        ClusterLayers<T> layers = select_persistence_layers(linkage, m, params.base_min_cluster_size,
                                                            params.min_similarity_threshold, params.max_layers);
        out.cluster_layers = std::move(layers.labels);
        out.membership_strengths = std::move(layers.strengths);
        out.persistence_scores = std::move(layers.scores);
    }
    say("Clustering done in " + t4.elapsed() + ": " + std::to_string(out.cluster_layers.size()) + " layer(s).");
    say("EVoC total: " + start.elapsed() + ".");
    out.knn_indices = std::move(knn_indices);
    out.knn_distances = std::move(knn_distances);
    return out;
}

// Explicit instantiations for float and double, so callers link against the definition kept in
// this file.
#define QV_INSTANTIATE(T)                                                                                        \
    template EvocResult<T> fit_evoc<T>(const core::DenseMatrix<T>&, std::vector<std::vector<std::size_t>>,       \
                                       std::vector<std::vector<T>>, const EvocParams<T>&, std::uint64_t,          \
                                       std::size_t, const core::StageClock&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::evoc
