// Edge-centred bookkeeping of the parallel layout optimisers: the undirected
// edges taken from the lower endpoint's adjacency list, the per-vertex
// incidence lists through which each vertex gathers its own gradient, and the
// Adam step of the vertices that had a due edge.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "core/fault.h"
#include "core/parallel.h"
#include "graph/adjacency.h"

namespace quorvex::embed {

struct UndirectedEdge {
    std::size_t head;
    std::size_t tail;  // always > head
};

// One edge as seen from one endpoint; `is_head` on the lower endpoint's record.
struct EdgeIncidence {
    std::size_t edge;
    bool is_head;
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

// One Adam step of every vertex v with active[v] set (n_dim values each);
// the other vertices keep their positions and moments.
template <class T>
void adam_step_active(std::vector<T>& y, std::vector<T>& m1, std::vector<T>& m2, const std::vector<T>& grad,
                      const std::vector<unsigned char>& active, std::size_t n_dim, T rate, T scale, T offset,
                      T beta1, T beta2) {
    const T one_m_beta1 = T(1) - beta1, one_m_beta2 = T(1) - beta2;
    core::parallel_for(
        0, active.size(),
        [&](std::size_t v) {
            if (!active[v]) return;
            const std::size_t base = v * n_dim;
            for (std::size_t d = 0; d < n_dim; ++d) {
                const std::size_t idx = base + d;
                const T g = grad[idx];
                m1[idx] = m1[idx] + (g - m1[idx]) * one_m_beta1;
                m2[idx] = m2[idx] + (g * g - m2[idx]) * one_m_beta2;
                y[idx] = y[idx] + rate * scale * m1[idx] / (std::sqrt(m2[idx]) + offset);
            }
        },
        64);
}

}  // namespace quorvex::embed
