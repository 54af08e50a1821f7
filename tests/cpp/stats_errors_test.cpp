/*
 * Checks the exact display text and the enumerator position of each error kind listed for the
 * statistics and methods layers. Each test builds a table of (error, expected message) pairs
 * through the factory functions, asserts the table length, then walks it. For each row it checks
 * that the error's kind, cast to an integer, equals the row index, and that the display function
 * renders the expected string. A MethodsError can also wrap a StatisticsError, and its display
 * then shows the wrapped message unchanged. Two extra checks cover number formatting: the sign of
 * negative zero and small decimals.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "stats/methods_error.h"
#include "stats/statistics_error.h"

using namespace quorvex;
using stats::MethodsError;
using stats::StatisticsError;
using K = StatisticsError::Kind;
using MK = MethodsError::Kind;

// Rows are listed in Kind order, so row i must build an error whose kind is enumerator i. A new
// kind therefore needs its row inserted at the matching position, not appended. Numeric payloads
// are written into the sentence as plain numbers: pivot {4} becomes 'pivot 4' and a shape {10, 5}
// becomes '(10, 5)'.
TEST(StatsErrors, EveryStatisticsMessage) {
    // Factories take the values their messages quote, in message order: too_many_components(6, 5)
    // reads as requested 6, at most 5, and length_mismatch("y", 5, 4) as expected 5, got 4.
    // Swapping arguments at a call site changes the text, and this table catches it.
    const std::vector<std::pair<StatisticsError, std::string>> cases = {
        {StatisticsError::invalid_argument("x"), "Invalid argument: x"},
        {StatisticsError::non_positive_parameter("k"), "Parameter k must be a positive non-zero integer."},
        {StatisticsError::svd_failed("no convergence"), "The Eigen SVD failed: no convergence"},
        {StatisticsError::eigen_failed(), "The Eigen Eigen decomposition failed - please verify the data"},
        {StatisticsError::cholesky_failed({4}),
         "The Eigen Cholesky failed: the matrix is not positive definite (pivot 4 is not positive)"},
        {StatisticsError::entirely_missing("column", 3),
         "PCA with missing values: column 3 is entirely missing; remove it first."},
        {StatisticsError::too_many_components(6, 5), "PCA: requested 6 components, but at most 5 are possible."},
        {StatisticsError::bandwidth_too_few_points(1), "Kernel bandwidth needs at least 2 data points, got 1."},
        {StatisticsError::sheather_jones_too_sparse("TD"), "Sheather-Jones bandwidth: sample too sparse to find TD."},
        {StatisticsError::sheather_jones_no_solution(), "Sheather-Jones bandwidth: no solution in the search interval."},
        {StatisticsError::length_mismatch("y", 5, 4), "Length mismatch for 'y': expected 5, got 4."},
        {StatisticsError::gp_empty("the training set"), "Gaussian process: the training set is empty"},
        {StatisticsError::gp_misaligned(3, 4),
         "Gaussian process: 3 training inputs against 4 response rows; the two must be aligned"},
        {StatisticsError::gp_unsupported_hyperparameter("length_scale", -0.5),
         "Gaussian process: hyperparameter 'length_scale' is -0.5, which is not supported"},
        {StatisticsError::gp_non_finite("y"), "Gaussian process: y contains a non-finite value"},
        {StatisticsError::gp_gram_not_positive_definite(3, 0.001),
         "Gaussian process: the 3 x 3 landmark Gram is not positive definite even at a jitter of 0.001; spread the "
         "landmarks out or shorten the length scale"},
        {StatisticsError::gp_posterior_cholesky_failed(),
         "Gaussian process: the posterior Cholesky failed, which should be impossible for a matrix with unit "
         "diagonal dominance; the accumulation produced non-finite entries"},
        {StatisticsError::gp_degenerate_landmarks(),
         "Gaussian process: all landmarks share the same coordinate, so the kernel matrix is degenerate"},
        {StatisticsError::gp_zero_weights(),
         "Gaussian process: every sample weight is zero, so the fit would carry no data"},
        {StatisticsError::beta_distribution("alpha"), "Beta distribution error: alpha"},
        {StatisticsError::ann_search(core::AnnError::io_error("disk")), "Error from the pindrel library: IO error: disk"},
        {StatisticsError::unsupported_metric(core::DistanceMetric::Cosine),
         "Distance metric 'cosine' is not supported for this method."},
        {StatisticsError::feature_dimension_mismatch(3, 4),
         "The feature dimensions between the two matrices are unequal! x: 3, y: 4"},
        {StatisticsError::labels_length_mismatch(9, 10),
         "The labels length (9) does not match the number of samples (10)"},
        {StatisticsError::reference_out_of_range(), "The provided reference is out of range"},
        {StatisticsError::data2_missing(), "data_2 slot is None but was requested"},
        {StatisticsError::slice_index_out_of_bounds(7, 5), "The slice index (7) is out of bounds (length: 5)"},
        {StatisticsError::duplicated_slice_index(2), "You provided a duplicated slice index 2"},
        {StatisticsError::sparse_multiplication_dimensions(3, 4),
         "The dimensions of the matrix do not support sparse multiplication (matrix a n_col: 3; matrix b n_row: 4)"},
        {StatisticsError::indices_data_length_mismatch(3, 2),
         "The indices (len: 3) and data (len: 2) need to have same length"},
        {StatisticsError::inconsistent_indptr("last entry", 3, 2),
         "The sparse indptr is inconsistent (last entry): expected 3, got 2"},
        {StatisticsError::sparse_shape_mismatch(), "The shape of the two sparse matrices must be the same."},
        {StatisticsError::requires_csr(), "The SparseCompressedData2 must be in CSR format"},
        {StatisticsError::row_sum_not_positive(7, 0.0),
         "Row 7 of the sparse matrix sums to 0, which is not positive, so it cannot be normalised to a "
         "row-stochastic form (isolated node, or the kernel weights underflowed)"},
        {StatisticsError::malformed_csr("indptr must be non-decreasing"),
         "The CSR matrix is malformed: indptr must be non-decreasing"},
        {StatisticsError::requires_csc(), "The SparseCompressedData2 must be in CSC format"},
        {StatisticsError::unexpected_shape({10, 5}, {5, 10}), "Expected this shape (10, 5); got (5, 10)."},
        {StatisticsError::unexpected_format(stats::CompressedSparseFormat::CSR, stats::CompressedSparseFormat::CSC),
         "Expected this compressed sparse format CSR; got CSC."},
    };
    // The length is checked with ASSERT before the loop, so a shortened table stops the test
    // instead of leaving rows unchecked; the literal 38 must change together with the list.
    ASSERT_EQ(cases.size(), 38u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Casting the kind to size_t ties the row index to the enumerator value. A row placed out
        // of order shows up as mismatches at the neighbouring indices.
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind), i);
        // Whole-string equality, so punctuation is part of the contract, such as the full stop
        // that ends some messages and not others.
        EXPECT_EQ(stats::statistics_error_display(cases[i].first), cases[i].second);
    }
    // Negative zero keeps its sign in the rendered row sum, so the first 37 characters end in '-0'
    // rather than '0'. Only this prefix is compared; the rest of the sentence is already covered
    // by the table row.
    EXPECT_EQ(stats::statistics_error_display(StatisticsError::row_sum_not_positive(7, -0.0)).substr(0, 37),
              "Row 7 of the sparse matrix sums to -0");
    // A small hyperparameter is printed in fixed decimal form, 1e-6 appearing as 0.000001 rather
    // than in exponent notation, so a change of floating-point formatting shows here.
    EXPECT_EQ(stats::statistics_error_display(StatisticsError::gp_unsupported_hyperparameter("a", 1e-6)),
              "Gaussian process: hyperparameter 'a' is 0.000001, which is not supported");
}

// Same table-driven pattern for MethodsError. Kinds without payload, or with only counts, go
// through make(kind, ...), while kinds that quote a name or a nested error have their own named
// factories.
TEST(StatsErrors, EveryMethodsMessage) {
    // Row 1 builds a MethodsError directly from a StatisticsError. Its display is the statistics
    // message word for word, with no graph or methods prefix added, and its kind still sits at
    // index 1 of the methods enumeration.
    const std::vector<std::pair<MethodsError, std::string>> cases = {
        {MethodsError::ann_search(core::AnnError::io_error("x")), "Error from the pindrel library: IO error: x"},
        {MethodsError(StatisticsError::length_mismatch("y", 5, 4)), "Length mismatch for 'y': expected 5, got 4."},
        {MethodsError::make(MK::DirectedGraph), "The Graph is directed but needs to be undirected for this algorithm."},
        {MethodsError::node_index_out_of_range("idx", 57, 50), "Graph: idx index 57 is out of range for 50 nodes."},
        {MethodsError::graph_length_mismatch("idx", 10, 12), "Graph: idx has length 10, but 12 was expected."},
        {MethodsError::make(MK::MissingKnnDistances), "Graph: the UMAP kNN symmetrisation needs the kNN distances."},
        {MethodsError::missing_node_type_weight("gene"), "Graph: node type 'gene' has no type weight."},
        {MethodsError::make(MK::MembershipCountMismatch),
         "The number of nodes and membership assignments in the communities do not add up."},
        {MethodsError::make(MK::PartitionLabelOutOfRange, 5, 4),
         "The partition label 5 is out of range for 4 partitions."},
        {MethodsError::make(MK::TooManyPartitions, 300, 256),
         "The number of partitions (300) exceeds the maximum of 256 for graph abstraction."},
        {MethodsError::make(MK::NndsvdRankTooLarge, 20, 10),
         "The requested NMF (20) rank is too large for NNDSVD initialisation (available: 10)."},
        {MethodsError::make(MK::NmfNonFinite), "The NMF values are not finite"},
        {MethodsError::make(MK::NmfNegativeValues), "Negative values were discovered for NMF. Please check the inputs."},
        {MethodsError::make(MK::ConsensusKTooSmall, 1), "Consensus NMF needs k >= 2, but k = 1 was requested."},
        {MethodsError::make(MK::ConsensusTooFewRestarts, 1),
         "Consensus NMF needs at least 2 restarts, but n_runs = 1 was requested."},
        {MethodsError::make(MK::ConsensusTooFewComponents, 3, 5),
         "Consensus NMF: only 3 components survived the density filter, which is fewer than k = 5. Raise the "
         "density threshold or add restarts."},
        {MethodsError::make(MK::ConsensusEmptyCluster, 2, 5),
         "Consensus NMF: cluster 2 of 5 is empty, so the consensus factor is degenerate."},
        {MethodsError::make(MK::EmptyKRange), "The NMF k sweep was given an empty k range."},
        {MethodsError::make(MK::ConsensusKMismatch, 4, 5),
         "Consensus NMF was asked for k = 4, but the restarts were run at k = 5."},
        {MethodsError::make(MK::RefitDimensionMismatch, 10, 12),
         "NMF refit: the frozen factor has a shared dimension of 10, but V expects 12."},
        {MethodsError::make(MK::LdaTooManyTopics, 50, 20),
         "LDA: the requested topic count (50) exceeds what the corpus supports (max: 20)."},
        {MethodsError::lda_non_positive_hyperparameter("alpha", -0.5),
         "LDA: hyperparameter 'alpha' must be strictly positive, got -0.5."},
        {MethodsError::make(MK::LdaEmptyCorpus), "LDA: the document-term matrix holds no non-zero entries."},
        {MethodsError::make(MK::LdaNonFinite),
         "LDA: the variational parameters became non-finite. Please check the inputs."},
        {MethodsError::make(MK::LdaCoherenceTooManyTerms, 20, 10),
         "LDA: coherence requested the top 20 terms, but the vocabulary holds 10."},
        {MethodsError::make(MK::LdaDimensionMismatch, 3, 4),
         "LDA metrics: expected a dimension of 3, but received 4."},
    };
    // 26 rows; the count must be kept in step with the list, as in the statistics test.
    ASSERT_EQ(cases.size(), 26u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Same enumerator-position check: the methods list follows MethodsError::Kind order
        // exactly.
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first.kind), i);
        EXPECT_EQ(stats::methods_error_display(cases[i].first), cases[i].second);
    }
}
