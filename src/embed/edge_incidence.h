// Edge-centred bookkeeping of the parallel layout optimisers: the undirected
// edges taken from the lower endpoint's adjacency list, the per-vertex
// incidence lists through which each vertex gathers its own gradient, and the
// copies of the edge schedule on the records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/fault.h"
#include "embed/vertex_rng.h"
#include "graph/adjacency.h"

namespace quorvex::embed {

struct UndirectedEdge {
    std::size_t head;
    std::size_t tail;  // always > head
};

// One edge as seen from one endpoint; `is_head` on the lower endpoint's
// record. The flag shares the edge index's word (16 bytes a record).
struct EdgeIncidence {
    std::size_t edge : 63;
    std::size_t is_head : 1;
    std::size_t other;
};

// Records of vertex v at offsets[v] .. offsets[v + 1], in ascending edge index.
struct IncidenceLists {
    std::vector<std::size_t> offsets;
    std::vector<EdgeIncidence> records;
};

// Edges (i, j) for every pair (j, w) of list i with j > i, in list order, and
// their weights. A neighbour index of n or more is an internal fault whose
// text starts with `who`.
template <class T>
void upper_edges(const graph::AdjacencyLists<T>& graph, std::size_t n, const char* who,
                 std::vector<UndirectedEdge>& edges, std::vector<T>& weights) {
    // sized once: at a million points the lists hold some ten million edges
    std::size_t count = 0;
    for (std::size_t i = 0; i < graph.size(); ++i)
        for (const auto& entry : graph[i]) count += entry.first > i;
    edges.reserve(edges.size() + count);
    weights.reserve(weights.size() + count);
    for (std::size_t i = 0; i < graph.size(); ++i) {
        for (const auto& [j, w] : graph[i]) {
            QV_CHECK(j < n, std::string(who) + ": neighbour index out of range");
            if (j <= i) continue;
            edges.push_back(UndirectedEdge{i, j});
            weights.push_back(w);
        }
    }
}

IncidenceLists incidence_lists(std::size_t n, const std::vector<UndirectedEdge>& edges);

// Adam factors of epochs t = 1 .. n_epochs at index t - 1, computed in T:
// scale = sqrt(1 - beta2^t) / (1 - beta1^t), offset = eps * sqrt(1 - beta2^t).
template <class T>
struct AdamBiasTables {
    std::vector<T> scale;
    std::vector<T> offset;
};

template <class T>
AdamBiasTables<T> adam_bias_tables(T beta1, T beta2, T eps, std::size_t n_epochs) {
    AdamBiasTables<T> t{std::vector<T>(n_epochs), std::vector<T>(n_epochs)};
    for (std::size_t l = 0; l < n_epochs; ++l) {
        const T e = static_cast<T>(l + 1);
        const T r2 = std::sqrt(T(1) - std::pow(beta2, e));
        t.scale[l] = r2 / (T(1) - std::pow(beta1, e));
        t.offset[l] = eps * r2;
    }
    return t;
}

// The edge schedule copied onto every incidence record: the two records of
// an edge advance their own copies by the same arithmetic, so the copies stay
// equal and an epoch needs no separate pass over the edges.
template <class T>
EdgeSchedule<T> incidence_schedule(const EdgeSchedule<T>& by_edge, const IncidenceLists& lists) {
    const std::size_t m = lists.records.size();
    EdgeSchedule<T> s;
    s.epochs_per_sample.resize(m);
    s.epoch_of_next_sample.resize(m);
    s.epochs_per_negative_sample.resize(m);
    s.epoch_of_next_negative_sample.resize(m);
    for (std::size_t r = 0; r < m; ++r) {
        const std::size_t e = lists.records[r].edge;
        s.epochs_per_sample[r] = by_edge.epochs_per_sample[e];
        s.epoch_of_next_sample[r] = by_edge.epoch_of_next_sample[e];
        s.epochs_per_negative_sample[r] = by_edge.epochs_per_negative_sample[e];
        s.epoch_of_next_negative_sample[r] = by_edge.epoch_of_next_negative_sample[e];
    }
    return s;
}

// Record r was processed in the epoch with clock t: returns its number of
// negative samples and advances both of its schedules.
template <class Schedule, class T>
std::size_t take_due(Schedule& s, std::size_t r, T t) {
    const std::size_t n_neg = s.negative_samples(r, t);
    s.advance(r);
    s.advance_negative(r, n_neg);
    return n_neg;
}

}  // namespace quorvex::embed
