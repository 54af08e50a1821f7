/*
 * Turns a StatisticsError into the message shown to the user: a switch on the kind picks which
 * payload fields to read, with counts printed by std::to_string and reals by core::format_real.
 * Two helpers render the sparse format name and the failed Cholesky pivot, and the dense library's
 * name is taken from kDenseLibraryName.
 */
#include "stats/statistics_error.h"

#include "core/format.h"

namespace quorvex::stats {

const char* compressed_sparse_format_text(CompressedSparseFormat format) {
    // Any value other than CSR renders as CSC.
    return format == CompressedSparseFormat::CSR ? "CSR" : "CSC";
}

std::string cholesky_error_display(const CholeskyError& error) {
    // The pivot is printed as stored, 0-based.
    return "the matrix is not positive definite (pivot " + std::to_string(error.pivot) + " is not positive)";
}

std::string statistics_error_display(const StatisticsError& e) {
    using K = StatisticsError::Kind;
    // Short formatters so every case prints counts and reals the same way.
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    const auto r = [](double v) { return core::format_real(v); };
    // Copied once into a std::string so the library-name cases can concatenate with +.
    const std::string lib = kDenseLibraryName;
    // Each case reads only the fields its factory sets; length_mismatch("x", 3, 5) shows "Length
    // mismatch for 'x': expected 3, got 5.".
    switch (e.kind) {
        case K::InvalidArgument: return "Invalid argument: " + e.text;
        case K::NonPositiveParameter: return "Parameter " + e.text + " must be a positive non-zero integer.";
        case K::SvdFailed: return "The " + lib + " SVD failed: " + e.text;
        case K::EigenFailed: return "The " + lib + " Eigen decomposition failed - please verify the data";
        case K::CholeskyFailed: return "The " + lib + " Cholesky failed: " + cholesky_error_display(e.cholesky);
        case K::EntirelyMissing:
            // text names what is missing and a holds its index.
            return "PCA with missing values: " + e.text + " " + n(e.a) + " is entirely missing; remove it first.";
        case K::TooManyComponents:
            return "PCA: requested " + n(e.a) + " components, but at most " + n(e.b) + " are possible.";
        case K::BandwidthTooFewPoints: return "Kernel bandwidth needs at least 2 data points, got " + n(e.a) + ".";
        case K::SheatherJonesTooSparse: return "Sheather-Jones bandwidth: sample too sparse to find " + e.text + ".";
        case K::SheatherJonesNoSolution: return "Sheather-Jones bandwidth: no solution in the search interval.";
        case K::LengthMismatch:
            return "Length mismatch for '" + e.text + "': expected " + n(e.a) + ", got " + n(e.b) + ".";
        case K::GpEmpty: return "Gaussian process: " + e.text + " is empty";
        case K::GpMisaligned:
            return "Gaussian process: " + n(e.a) + " training inputs against " + n(e.b) +
                   " response rows; the two must be aligned";
        case K::GpUnsupportedHyperparameter:
            return "Gaussian process: hyperparameter '" + e.text + "' is " + r(e.value) + ", which is not supported";
        case K::GpNonFinite: return "Gaussian process: " + e.text + " contains a non-finite value";
        case K::GpGramNotPositiveDefinite:
            // a is printed twice as the square side of the Gram matrix, and value holds the
            // jitter.
            return "Gaussian process: the " + n(e.a) + " x " + n(e.a) +
                   " landmark Gram is not positive definite even at a jitter of " + r(e.value) +
                   "; spread the landmarks out or shorten the length scale";
        case K::GpPosteriorCholeskyFailed:
            return "Gaussian process: the posterior Cholesky failed, which should be impossible for a matrix with "
                   "unit diagonal dominance; the accumulation produced non-finite entries";
        case K::GpDegenerateLandmarks:
            return "Gaussian process: all landmarks share the same coordinate, so the kernel matrix is degenerate";
        case K::GpZeroWeights:
            return "Gaussian process: every sample weight is zero, so the fit would carry no data";
        case K::BetaDistribution: return "Beta distribution error: " + e.text;
        // The carried search error supplies its own text.
        case K::AnnSearch: return core::ann_error_carried_display(e.ann);
        case K::UnsupportedMetric:
            // The first literal is made a std::string so + joins strings rather than character
            // pointers.
            return std::string("Distance metric '") + core::metric_display_name(e.metric) +
                   "' is not supported for this method.";
        case K::FeatureDimensionMismatch:
            return "The feature dimensions between the two matrices are unequal! x: " + n(e.a) + ", y: " + n(e.b);
        case K::LabelsLengthMismatch:
            return "The labels length (" + n(e.a) + ") does not match the number of samples (" + n(e.b) + ")";
        case K::ReferenceOutOfRange: return "The provided reference is out of range";
        case K::Data2Missing: return "data_2 slot is None but was requested";
        case K::SliceIndexOutOfBounds:
            return "The slice index (" + n(e.a) + ") is out of bounds (length: " + n(e.b) + ")";
        case K::DuplicatedSliceIndex: return "You provided a duplicated slice index " + n(e.a);
        case K::SparseMultiplicationDimensions:
            return "The dimensions of the matrix do not support sparse multiplication (matrix a n_col: " + n(e.a) +
                   "; matrix b n_row: " + n(e.b) + ")";
        case K::IndicesDataLengthMismatch:
            return "The indices (len: " + n(e.a) + ") and data (len: " + n(e.b) + ") need to have same length";
        case K::InconsistentIndptr:
            return "The sparse indptr is inconsistent (" + e.text + "): expected " + n(e.a) + ", got " + n(e.b);
        case K::SparseShapeMismatch: return "The shape of the two sparse matrices must be the same.";
        case K::RequiresCsr: return "The SparseCompressedData2 must be in CSR format";
        case K::RowSumNotPositive:
            return "Row " + n(e.a) + " of the sparse matrix sums to " + r(e.value) +
                   ", which is not positive, so it cannot be normalised to a row-stochastic form (isolated node, or "
                   "the kernel weights underflowed)";
        case K::MalformedCsr: return "The CSR matrix is malformed: " + e.text;
        case K::RequiresCsc: return "The SparseCompressedData2 must be in CSC format";
        case K::UnexpectedShape:
            // a and b are the expected shape, c and d the shape received.
            return "Expected this shape (" + n(e.a) + ", " + n(e.b) + "); got (" + n(e.c) + ", " + n(e.d) + ").";
        case K::UnexpectedFormat:
            // Required here because compressed_sparse_format_text returns a character pointer.
            return std::string("Expected this compressed sparse format ") +
                   compressed_sparse_format_text(e.expected_format) + "; got " +
                   compressed_sparse_format_text(e.got_format) + ".";
    }
    // Reached only by a kind value outside the listed enumerators, since each enumerator returns
    // inside the switch.
    return "Invalid argument: unknown";
}

}  // namespace quorvex::stats
