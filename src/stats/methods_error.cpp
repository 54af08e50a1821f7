/*
 * Turns a MethodsError into the sentence shown to the user by switching on its kind. Wrapped
 * index-search and core errors defer to their own display functions; every other kind builds its
 * text from the error's text, its a and b counts, or its value.
 */
#include "stats/methods_error.h"

#include "core/format.h"

namespace quorvex::stats {

std::string methods_error_display(const MethodsError& e) {
    using K = MethodsError::Kind;
    // Counts are printed in plain decimal.
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    switch (e.kind) {
        // The index-search error carries its own message, which is passed through.
        case K::AnnSearch: return core::ann_error_carried_display(e.ann);
        case K::Statistics: return statistics_error_display(e.statistics);
        case K::DirectedGraph: return "The Graph is directed but needs to be undirected for this algorithm.";
        case K::NodeIndexOutOfRange:
            // text names the role of the index, a is the index and b the node count.
            return "Graph: " + e.text + " index " + n(e.a) + " is out of range for " + n(e.b) + " nodes.";
        case K::GraphLengthMismatch:
            return "Graph: " + e.text + " has length " + n(e.a) + ", but " + n(e.b) + " was expected.";
        case K::MissingKnnDistances: return "Graph: the UMAP kNN symmetrisation needs the kNN distances.";
        case K::MissingNodeTypeWeight: return "Graph: node type '" + e.text + "' has no type weight.";
        case K::MembershipCountMismatch:
            return "The number of nodes and membership assignments in the communities do not add up.";
        case K::PartitionLabelOutOfRange:
            return "The partition label " + n(e.a) + " is out of range for " + n(e.b) + " partitions.";
        case K::TooManyPartitions:
            return "The number of partitions (" + n(e.a) + ") exceeds the maximum of " + n(e.b) +
                   " for graph abstraction.";
        case K::NndsvdRankTooLarge:
            // a is the requested rank, b the rank available.
            return "The requested NMF (" + n(e.a) + ") rank is too large for NNDSVD initialisation (available: " +
                   n(e.b) + ").";
        case K::NmfNonFinite: return "The NMF values are not finite";
        case K::NmfNegativeValues: return "Negative values were discovered for NMF. Please check the inputs.";
        case K::ConsensusKTooSmall: return "Consensus NMF needs k >= 2, but k = " + n(e.a) + " was requested.";
        case K::ConsensusTooFewRestarts:
            return "Consensus NMF needs at least 2 restarts, but n_runs = " + n(e.a) + " was requested.";
        case K::ConsensusTooFewComponents:
            // a is the count of surviving components, b the requested k.
            return "Consensus NMF: only " + n(e.a) +
                   " components survived the density filter, which is fewer than k = " + n(e.b) +
                   ". Raise the density threshold or add restarts.";
        case K::ConsensusEmptyCluster:
            // a is the cluster number, b the cluster count.
            return "Consensus NMF: cluster " + n(e.a) + " of " + n(e.b) +
                   " is empty, so the consensus factor is degenerate.";
        case K::EmptyKRange: return "The NMF k sweep was given an empty k range.";
        case K::ConsensusKMismatch:
            return "Consensus NMF was asked for k = " + n(e.a) + ", but the restarts were run at k = " + n(e.b) + ".";
        case K::RefitDimensionMismatch:
            return "NMF refit: the frozen factor has a shared dimension of " + n(e.a) + ", but V expects " + n(e.b) +
                   ".";
        case K::LdaTooManyTopics:
            return "LDA: the requested topic count (" + n(e.a) + ") exceeds what the corpus supports (max: " +
                   n(e.b) + ").";
        case K::LdaNonPositiveHyperparameter:
            // The offending value goes through the library's real-number formatting, not
            // to_string.
            return "LDA: hyperparameter '" + e.text + "' must be strictly positive, got " +
                   core::format_real(e.value) + ".";
        case K::LdaEmptyCorpus: return "LDA: the document-term matrix holds no non-zero entries.";
        case K::LdaNonFinite: return "LDA: the variational parameters became non-finite. Please check the inputs.";
        case K::LdaCoherenceTooManyTerms:
            return "LDA: coherence requested the top " + n(e.a) + " terms, but the vocabulary holds " + n(e.b) + ".";
        case K::LdaDimensionMismatch:
            return "LDA metrics: expected a dimension of " + n(e.a) + ", but received " + n(e.b) + ".";
    }
    // Every enumerator returns above, so this is reached only for a kind outside the enumeration;
    // it falls back to the wrapped core error.
    return statistics_error_display(e.statistics);
}

}  // namespace quorvex::stats
