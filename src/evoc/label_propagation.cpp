/*
 * Partitions graph nodes by seeded label propagation. n_partitions random nodes get labels 0
 * upward. Then 20 synchronous rounds let unlabelled nodes adopt the heaviest neighbouring label.
 * Any still unlabelled take the first label a bounded walk finds, else a seeded random label, and
 * labels are finally compacted to 0 .. n_groups-1. Each round reads the previous array and writes
 * a separate one, so parallel chunks never see a half-finished round.
 */
#include "evoc/label_propagation.h"

#include <algorithm>
#include <utility>

#include "core/parallel.h"
#include "core/random.h"
#include "embed/vertex_rng.h"

namespace quorvex::evoc {

namespace {

constexpr std::size_t kRounds = 20;
constexpr std::size_t kMaxExpansions = 64;
constexpr std::size_t kNodeBlock = 512;

// New label of an unlabelled node from its neighbours' previous labels.
template <class T>
std::int64_t choose_label(const CsrGraph<T>& g, const std::vector<std::int64_t>& prev, std::size_t i,
                          std::vector<std::pair<std::int64_t, T>>& candidates) {
    // Candidates are matched by linear search. Weight from unlabelled neighbours (-1) accumulates
    // too but is skipped below.
    candidates.clear();
    const auto& ip = g.indptr();
    for (std::size_t p = ip[i]; p < ip[i + 1]; ++p) {
        const std::int64_t label = prev[g.indices()[p]];
        const T w = g.values()[p];
        auto it = std::find_if(candidates.begin(), candidates.end(),
                               [label](const std::pair<std::int64_t, T>& c) { return c.first == label; });
        if (it == candidates.end())
            candidates.emplace_back(label, w);
        else
            it->second += w;
    }
    // A label needs a total weight of at least 1. Ties go to the later candidate in column order,
    // since best rises only on a strict gain: totals of 1.0 for label 3 and then label 5 choose 5.
    T best = T(1);
    std::int64_t choice = -1;
    for (const auto& [label, total] : candidates) {
        if (label == -1) continue;
        if (total >= best) choice = label;
        if (total > best) best = total;
    }
    return choice;
}

// Label of the first labelled node met by a last-in-first-out walk from i,
// or -1 after kMaxExpansions row expansions.
template <class T>
std::int64_t search_label(const CsrGraph<T>& g, const std::vector<std::int64_t>& labels, std::size_t i,
                          std::vector<std::size_t>& stack) {
    // There is no visited set, so nodes may be pushed again; the expansion cap bounds the work.
    stack.clear();
    stack.push_back(i);
    std::size_t expansions = 0;
    const auto& ip = g.indptr();
    while (!stack.empty()) {
        const std::size_t v = stack.back();
        stack.pop_back();
        for (std::size_t p = ip[v]; p < ip[v + 1]; ++p) {
            const std::size_t j = g.indices()[p];
            if (labels[j] >= 0) return labels[j];
            stack.push_back(j);
        }
        if (++expansions >= kMaxExpansions) break;
    }
    return -1;
}

}  // namespace

std::size_t compact_labels(std::vector<std::int64_t>& labels) {
    std::vector<std::int64_t> distinct;
    distinct.reserve(labels.size());
    for (std::int64_t l : labels)
        if (l >= 0) distinct.push_back(l);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // Negative labels receive fresh ids after the compacted ones, in position order. For {7, -1,
    // 3, 7} this gives {1, 2, 0, 1} and returns 3.
    std::int64_t fresh = static_cast<std::int64_t>(distinct.size());
    for (std::int64_t& l : labels) {
        if (l >= 0)
            l = std::lower_bound(distinct.begin(), distinct.end(), l) - distinct.begin();
        else
            l = fresh++;
    }
    return static_cast<std::size_t>(fresh);
}

template <class T>
LabelPartition propagate_labels(const CsrGraph<T>& graph, std::size_t n_partitions, std::uint64_t seed) {
    const std::size_t n = graph.rows();
    LabelPartition out;
    std::vector<std::int64_t> labels(n, -1);
    if (n > 0) {
        core::Xoshiro256pp rng(seed);
        // Repeated draws overwrite earlier ones, so fewer than n_partitions labels may survive.
        for (std::size_t p = 0; p < n_partitions; ++p) labels[embed::uniform_index(rng, n)] = static_cast<std::int64_t>(p);
    }

    std::vector<std::int64_t> next(n);
    for (std::size_t round = 0; round < kRounds; ++round) {
        core::parallel_chunks(n, kNodeBlock, [&](std::size_t, std::size_t lo, std::size_t hi) {
            std::vector<std::pair<std::int64_t, T>> candidates;
            for (std::size_t i = lo; i < hi; ++i)
                next[i] = labels[i] >= 0 ? labels[i] : choose_label(graph, labels, i, candidates);
        });
        labels.swap(next);
    }

    // Filling only runs when some label exists; otherwise every node stays -1 and compaction gives
    // each node its own group.
    const std::int64_t m = labels.empty() ? -1 : *std::max_element(labels.begin(), labels.end());
    if (m >= 0) {
        std::vector<std::size_t> stack;
        for (std::size_t i = 0; i < n; ++i) {
            if (labels[i] >= 0) continue;
            // Labels filled here are written at once, so later nodes' walks can find them.
            std::int64_t found = search_label(graph, labels, i, stack);
            if (found < 0) {
                // The seed depends on the node index, so a node's fallback label does not depend
                // on which other nodes needed one.
                core::Xoshiro256pp fill(seed + 2000 + static_cast<std::uint64_t>(i));
                found = static_cast<std::int64_t>(embed::uniform_index(fill, static_cast<std::size_t>(m) + 1));
            }
            labels[i] = found;
        }
    }

    out.n_groups = compact_labels(labels);
    out.labels = std::move(labels);
    return out;
}

template LabelPartition propagate_labels<float>(const CsrGraph<float>&, std::size_t, std::uint64_t);
template LabelPartition propagate_labels<double>(const CsrGraph<double>&, std::size_t, std::uint64_t);

}  // namespace quorvex::evoc
