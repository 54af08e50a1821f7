/*
 * Builds the user text of an EmbeddingError with one switch over its kind, each case reading only
 * the fields its factory filled: a, b and c as counts, x as a real, name, reason, text, or the
 * carried AnnError. Counts go through std::to_string and reals through format_real, so 30.0 shows
 * as "30". The Ann case hands off to ann_error_carried_display, so the index text arrives behind
 * that library's prefix.
 */
#include "core/embedding_error.h"

#include "core/format.h"

namespace quorvex::core {

std::string embedding_error_display(const EmbeddingError& e) {
    using K = EmbeddingError::Kind;
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    const auto r = [](double v) { return format_real(v); };
    switch (e.kind) {
        case K::PerplexityTooLarge:
            // Example: perplexity_too_large(30.0, 15) shows "perplexity (30) must be strictly less
            // than the kNN size (15)".
            return "perplexity (" + r(e.x) + ") must be strictly less than the kNN size (" + n(e.a) + ")";
        case K::TsneDimUnsupported: return "tSNE only supports n_dim = 2. Chosen dim = " + n(e.a);
        case K::NotCsr: return "The matrix is not of CSR type. Please double check the inputs";
        case K::SparseDimensionMismatch:
            return "The dimensions of the matrix do not support sparse multiplication (matrix a n_col: " + n(e.a) +
                   "; matrix b n_row: " + n(e.b) + ")";
        case K::SparseNotSquare: return "The sparse matrix must be square";
        case K::NonPositivePower: return "The chosen power must be positive, but is " + n(e.a) + ".";
        case K::Ann: return ann_error_carried_display(e.ann);
        case K::SvdFailed: return "The Eigen SVD failed - please verify the data";
        case K::EigenFailed: return "The Eigen Eigen decomposition failed - please verify the data";
        case K::EigenNotConverged:
            return "only " + n(e.a) + " eigenpairs converged out of the " + n(e.b) +
                   " requested; the operator has fewer distinct eigenvalues, which usually means degenerate data "
                   "(duplicate points or a disconnected landmark set)";
        case K::MatrixNotSquare: return "The matrix needs to be square";
        case K::EmptyData: return "Empty data was parsed through - upstream error?";
        case K::UmapNoEdges: return "UMAP: no edges to optimise - upstream error?";
        case K::Fa2AsymmetricEdge:
            return "ForceAtlas2 needs a symmetric graph: edge (" + n(e.a) + ", " + n(e.b) +
                   ") has no reverse edge of equal weight or is out of bounds";
        case K::Fa2SizeMismatch:
            return "The graph has " + n(e.a) + " nodes but the embedding has " + n(e.b);
        case K::Fa2InvalidParameter:
            // name and reason are the C strings passed to fa2_invalid_parameter; the leading
            // std::string makes the first + a string concatenation rather than arithmetic on a
            // pointer.
            return std::string("ForceAtlas2: ") + e.name + " = " + r(e.x) + " is invalid, " + e.reason;
        case K::PacmapNotEnoughNeighbours: return "PacMAP: Not enough neighbours provided";
        case K::DensityNoSpread:
            return "densMAP/den-SNE: the local radii have no spread - the density correlation is undefined";
        case K::DreamsInvalidLambda: return "DREAMS: lambda = " + r(e.x) + " is invalid, it must lie in [0, 1]";
        case K::DreamsReferenceShape:
            // Example: dreams_reference_shape(3, 100, 100) reads "reference embedding is 3 x 100,
            // expected 2 x 100", since c carries the point count.
            return "DREAMS: reference embedding is " + n(e.a) + " x " + n(e.b) + ", expected 2 x " + n(e.c);
        case K::DreamsReferenceNoSpread: return "DREAMS: the reference embedding has no spread after centring";
        case K::TsneGpuOnly: return "tSNE optimiser '" + e.text + "' runs only through tsne_gpu()";
        case K::GpuFftSize:
            return "GPU FFT size " + n(e.a) + " unsupported: needs a power of two in [" + n(e.b) + ", " + n(e.c) + "]";
        case K::ParametricSerialise: return "Failed to serialise parametric UMAP model: " + e.text;
        case K::ParametricDeserialise: return "Failed to deserialise parametric UMAP model: " + e.text;
        case K::ParametricVersion:
            return "Unsupported parametric UMAP model version: " + n(e.a) + " (expected " + n(e.b) + ")";
        // The text is shown exactly as given, with no prefix.
        case K::InvalidInput: return e.text;
    }
    // Reached only for a kind outside the enumerators; it reuses the EmptyData text, which is also
    // the kind a default-built error has.
    return "Empty data was parsed through - upstream error?";
}

}  // namespace quorvex::core
