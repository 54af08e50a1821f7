// The error value of the statistics library's methods layer. It wraps core
// and index errors unchanged; every other kind is a method's own failure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/ann_error.h"
#include "stats/statistics_error.h"

namespace quorvex::stats {

struct MethodsError {
    enum class Kind {
        AnnSearch,
        Statistics,
        DirectedGraph,
        NodeIndexOutOfRange,
        GraphLengthMismatch,
        MissingKnnDistances,
        MissingNodeTypeWeight,
        MembershipCountMismatch,
        PartitionLabelOutOfRange,
        TooManyPartitions,
        NndsvdRankTooLarge,
        NmfNonFinite,
        NmfNegativeValues,
        ConsensusKTooSmall,
        ConsensusTooFewRestarts,
        ConsensusTooFewComponents,
        ConsensusEmptyCluster,
        EmptyKRange,
        ConsensusKMismatch,
        RefitDimensionMismatch,
        LdaTooManyTopics,
        LdaNonPositiveHyperparameter,
        LdaEmptyCorpus,
        LdaNonFinite,
        LdaCoherenceTooManyTerms,
        LdaDimensionMismatch
    };

    Kind kind = Kind::Statistics;
    std::string text;             // what, node_type or name
    std::uint64_t a = 0, b = 0;   // counts in the order the variant lists them
    double value = 0.0;           // LdaNonPositiveHyperparameter
    core::AnnError ann;           // AnnSearch
    StatisticsError statistics;   // Statistics

    MethodsError() = default;
    // Core failures propagate implicitly.
    MethodsError(StatisticsError error)  // NOLINT implicit
        : kind(Kind::Statistics), statistics(std::move(error)) {}

    static MethodsError make(Kind k, std::uint64_t a = 0, std::uint64_t b = 0) {
        MethodsError e;
        e.kind = k;
        e.a = a;
        e.b = b;
        return e;
    }
    static MethodsError make_text(Kind k, std::string text, std::uint64_t a = 0, std::uint64_t b = 0) {
        MethodsError e = make(k, a, b);
        e.text = std::move(text);
        return e;
    }
    static MethodsError ann_search(core::AnnError error) {
        MethodsError e = make(Kind::AnnSearch);
        e.ann = std::move(error);
        return e;
    }
    // what, index, n_nodes
    static MethodsError node_index_out_of_range(std::string what, std::uint64_t index, std::uint64_t n_nodes) {
        return make_text(Kind::NodeIndexOutOfRange, std::move(what), index, n_nodes);
    }
    // what, got, expected
    static MethodsError graph_length_mismatch(std::string what, std::uint64_t got, std::uint64_t expected) {
        return make_text(Kind::GraphLengthMismatch, std::move(what), got, expected);
    }
    static MethodsError missing_node_type_weight(std::string node_type) {
        return make_text(Kind::MissingNodeTypeWeight, std::move(node_type));
    }
    static MethodsError lda_non_positive_hyperparameter(std::string name, double value) {
        MethodsError e = make_text(Kind::LdaNonPositiveHyperparameter, std::move(name));
        e.value = value;
        return e;
    }
};

// The text shown to the user (no line feed at the end).
std::string methods_error_display(const MethodsError& error);

}  // namespace quorvex::stats
