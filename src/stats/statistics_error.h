// The error value of the statistics library's core.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/ann_error.h"
#include "core/distance_metric.h"

namespace quorvex::stats {

// Storage order of a compressed sparse matrix.
enum class CompressedSparseFormat : std::uint8_t { CSC = 0, CSR = 1 };

// "CSR" or "CSC".
const char* compressed_sparse_format_text(CompressedSparseFormat format);

// Failure of the Cholesky factorisation: the 0-based index of the first pivot
// that was not positive.
struct CholeskyError {
    // 0-based index of the first pivot that was not positive.
    std::uint64_t pivot = 0;
};

// The description of a failed factorisation, naming the pivot.
std::string cholesky_error_display(const CholeskyError& error);

// One flat record serving every kind: the kind tag plus payload fields, of which each factory sets
// only those its kind's message reads; statistics_error_display reads them back, and every other
// field keeps its default.
struct StatisticsError {
    // Each enumerator has one factory below and one case in statistics_error_display; a new kind
    // needs both.
    enum class Kind {
        InvalidArgument,
        NonPositiveParameter,
        SvdFailed,
        EigenFailed,
        CholeskyFailed,
        EntirelyMissing,
        TooManyComponents,
        BandwidthTooFewPoints,
        SheatherJonesTooSparse,
        SheatherJonesNoSolution,
        LengthMismatch,
        GpEmpty,
        GpMisaligned,
        GpUnsupportedHyperparameter,
        GpNonFinite,
        GpGramNotPositiveDefinite,
        GpPosteriorCholeskyFailed,
        GpDegenerateLandmarks,
        GpZeroWeights,
        BetaDistribution,
        AnnSearch,
        UnsupportedMetric,
        FeatureDimensionMismatch,
        LabelsLengthMismatch,
        ReferenceOutOfRange,
        Data2Missing,
        SliceIndexOutOfBounds,
        DuplicatedSliceIndex,
        SparseMultiplicationDimensions,
        IndicesDataLengthMismatch,
        InconsistentIndptr,
        SparseShapeMismatch,
        RequiresCsr,
        RowSumNotPositive,
        MalformedCsr,
        RequiresCsc,
        UnexpectedShape,
        UnexpectedFormat
    };

    // The default kind means a default-constructed error displays as "Invalid argument: " with
    // empty text.
    Kind kind = Kind::InvalidArgument;
    // detail, name or what (texts of the variant)
    std::string text;
    // counts in the order the variant lists them; a shape pair uses a, b
    // (expected) and c, d (got)
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    // Shared by three kinds: the unsupported hyperparameter's value, the Gram jitter and a
    // non-positive row sum.
    double value = 0.0;  // value, jitter, sum
    // Both formats are read only by UnexpectedFormat, and the metric only by UnsupportedMetric.
    CompressedSparseFormat expected_format = CompressedSparseFormat::CSR;
    CompressedSparseFormat got_format = CompressedSparseFormat::CSR;
    core::DistanceMetric metric = core::DistanceMetric::SquaredEuclidean;
    // ann is read only by AnnSearch and cholesky only by CholeskyFailed.
    core::AnnError ann;
    CholeskyError cholesky;

    // Base of every factory: sets the kind and leaves all payload fields at their defaults.
    static StatisticsError make(Kind k) {
        StatisticsError e;
        e.kind = k;
        return e;
    }
    // The text is moved in, so the caller's string is not copied twice.
    static StatisticsError with_text(Kind k, std::string t) {
        StatisticsError e = make(k);
        e.text = std::move(t);
        return e;
    }
    // b defaults to 0 for kinds with one count; bandwidth_too_few_points(1) sets a = 1 and leaves
    // b at 0.
    static StatisticsError with_counts(Kind k, std::uint64_t a, std::uint64_t b = 0) {
        StatisticsError e = make(k);
        e.a = a;
        e.b = b;
        return e;
    }

    static StatisticsError invalid_argument(std::string detail) { return with_text(Kind::InvalidArgument, std::move(detail)); }
    static StatisticsError non_positive_parameter(std::string name) {
        return with_text(Kind::NonPositiveParameter, std::move(name));
    }
    static StatisticsError svd_failed(std::string detail) { return with_text(Kind::SvdFailed, std::move(detail)); }
    static StatisticsError eigen_failed() { return make(Kind::EigenFailed); }
    // Stores the whole Cholesky failure, whose pivot the message names.
    static StatisticsError cholesky_failed(CholeskyError error) {
        StatisticsError e = make(Kind::CholeskyFailed);
        e.cholesky = error;
        return e;
    }
    // The thing that is missing goes into text and its index into a.
    static StatisticsError entirely_missing(std::string what, std::uint64_t index) {
        StatisticsError e = with_text(Kind::EntirelyMissing, std::move(what));
        e.a = index;
        return e;
    }
    // Requested count into a and maximum into b; 5 and 3 read "requested 5 components, but at most
    // 3 are possible."
    static StatisticsError too_many_components(std::uint64_t requested, std::uint64_t max_possible) {
        return with_counts(Kind::TooManyComponents, requested, max_possible);
    }
    static StatisticsError bandwidth_too_few_points(std::uint64_t n) { return with_counts(Kind::BandwidthTooFewPoints, n); }
    static StatisticsError sheather_jones_too_sparse(std::string what) {
        return with_text(Kind::SheatherJonesTooSparse, std::move(what));
    }
    static StatisticsError sheather_jones_no_solution() { return make(Kind::SheatherJonesNoSolution); }
    // Name into text, expected length into a, received length into b.
    static StatisticsError length_mismatch(std::string name, std::uint64_t expected, std::uint64_t got) {
        StatisticsError e = with_text(Kind::LengthMismatch, std::move(name));
        e.a = expected;
        e.b = got;
        return e;
    }
    static StatisticsError gp_empty(std::string what) { return with_text(Kind::GpEmpty, std::move(what)); }
    static StatisticsError gp_misaligned(std::uint64_t n_inputs, std::uint64_t n_responses) {
        return with_counts(Kind::GpMisaligned, n_inputs, n_responses);
    }
    // The rejected value goes into value and is printed with format_real.
    static StatisticsError gp_unsupported_hyperparameter(std::string name, double value) {
        StatisticsError e = with_text(Kind::GpUnsupportedHyperparameter, std::move(name));
        e.value = value;
        return e;
    }
    static StatisticsError gp_non_finite(std::string what) { return with_text(Kind::GpNonFinite, std::move(what)); }
    // The Gram side length goes into a and the jitter into value.
    static StatisticsError gp_gram_not_positive_definite(std::uint64_t n, double jitter) {
        StatisticsError e = with_counts(Kind::GpGramNotPositiveDefinite, n);
        e.value = jitter;
        return e;
    }
    static StatisticsError gp_posterior_cholesky_failed() { return make(Kind::GpPosteriorCholeskyFailed); }
    static StatisticsError gp_degenerate_landmarks() { return make(Kind::GpDegenerateLandmarks); }
    static StatisticsError gp_zero_weights() { return make(Kind::GpZeroWeights); }
    static StatisticsError beta_distribution(std::string detail) {
        return with_text(Kind::BetaDistribution, std::move(detail));
    }
    // The search error is moved into the ann field.
    static StatisticsError ann_search(core::AnnError error) {
        StatisticsError e = make(Kind::AnnSearch);
        e.ann = std::move(error);
        return e;
    }
    // Only this kind sets metric; every other kind keeps the SquaredEuclidean default.
    static StatisticsError unsupported_metric(core::DistanceMetric metric) {
        StatisticsError e = make(Kind::UnsupportedMetric);
        e.metric = metric;
        return e;
    }
    static StatisticsError feature_dimension_mismatch(std::uint64_t x, std::uint64_t y) {
        return with_counts(Kind::FeatureDimensionMismatch, x, y);
    }
    static StatisticsError labels_length_mismatch(std::uint64_t n_labels, std::uint64_t n_samples) {
        return with_counts(Kind::LabelsLengthMismatch, n_labels, n_samples);
    }
    static StatisticsError reference_out_of_range() { return make(Kind::ReferenceOutOfRange); }
    static StatisticsError data2_missing() { return make(Kind::Data2Missing); }
    // Offending index into a and the length it exceeds into b.
    static StatisticsError slice_index_out_of_bounds(std::uint64_t index, std::uint64_t len) {
        return with_counts(Kind::SliceIndexOutOfBounds, index, len);
    }
    static StatisticsError duplicated_slice_index(std::uint64_t index) {
        return with_counts(Kind::DuplicatedSliceIndex, index);
    }
    static StatisticsError sparse_multiplication_dimensions(std::uint64_t a_ncol, std::uint64_t b_nrow) {
        return with_counts(Kind::SparseMultiplicationDimensions, a_ncol, b_nrow);
    }
    static StatisticsError indices_data_length_mismatch(std::uint64_t indices_len, std::uint64_t data_len) {
        return with_counts(Kind::IndicesDataLengthMismatch, indices_len, data_len);
    }
    // Same layout as length_mismatch: what into text, expected into a, received into b.
    static StatisticsError inconsistent_indptr(std::string what, std::uint64_t expected, std::uint64_t got) {
        StatisticsError e = with_text(Kind::InconsistentIndptr, std::move(what));
        e.a = expected;
        e.b = got;
        return e;
    }
    static StatisticsError sparse_shape_mismatch() { return make(Kind::SparseShapeMismatch); }
    static StatisticsError requires_csr() { return make(Kind::RequiresCsr); }
    // Row index into a and its sum into value; a sum of 0 means the row cannot be normalised.
    static StatisticsError row_sum_not_positive(std::uint64_t row, double sum) {
        StatisticsError e = with_counts(Kind::RowSumNotPositive, row);
        e.value = sum;
        return e;
    }
    static StatisticsError malformed_csr(std::string detail) { return with_text(Kind::MalformedCsr, std::move(detail)); }
    static StatisticsError requires_csc() { return make(Kind::RequiresCsc); }
    // Uses all four counts: expected (3, 4) against received (4, 3) sets a = 3, b = 4, c = 4, d =
    // 3.
    static StatisticsError unexpected_shape(std::pair<std::uint64_t, std::uint64_t> expected,
                                            std::pair<std::uint64_t, std::uint64_t> got) {
        StatisticsError e = make(Kind::UnexpectedShape);
        e.a = expected.first;
        e.b = expected.second;
        e.c = got.first;
        e.d = got.second;
        return e;
    }
    // Both formats are stored so the message can name the expected one and the received one.
    static StatisticsError unexpected_format(CompressedSparseFormat expected, CompressedSparseFormat got) {
        StatisticsError e = make(Kind::UnexpectedFormat);
        e.expected_format = expected;
        e.got_format = got;
        return e;
    }
};

// The name of the dense linear-algebra library in messages.
inline constexpr const char* kDenseLibraryName = "Eigen";

// The text shown to the user (no line feed at the end).
std::string statistics_error_display(const StatisticsError& error);

}  // namespace quorvex::stats
