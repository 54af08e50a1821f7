// The error value of the numeric core and of every embedding method.
#pragma once

#include <cstdint>
#include <string>

#include "core/ann_error.h"

namespace quorvex::core {

// One value type for every embedding failure: kind picks the case, the fields noted on each
// enumerator hold its data, and the unused fields keep their defaults. The text is built by
// embedding_error_display.
struct EmbeddingError {
    enum class Kind {
        PerplexityTooLarge,         // x = perplexity, a = knn_size
        TsneDimUnsupported,         // a = n_dim
        NotCsr,
        SparseDimensionMismatch,    // a = a_ncol, b = b_nrow
        SparseNotSquare,
        NonPositivePower,           // a = power
        Ann,                        // ann
        SvdFailed,
        EigenFailed,
        EigenNotConverged,          // a = converged, b = requested
        MatrixNotSquare,
        EmptyData,
        UmapNoEdges,
        Fa2AsymmetricEdge,          // a = source, b = target
        Fa2SizeMismatch,            // a = graph_nodes, b = embedding_rows
        Fa2InvalidParameter,        // name, x = value, reason
        PacmapNotEnoughNeighbours,
        DensityNoSpread,
        DreamsInvalidLambda,        // x = lambda
        DreamsReferenceShape,       // a = rows, b = cols, c = n_points
        DreamsReferenceNoSpread,
        TsneGpuOnly,                // text = optimiser
        GpuFftSize,                 // a = size, b = min, c = max
        ParametricSerialise,        // text = message
        ParametricDeserialise,      // text = message
        ParametricVersion,          // a = found, b = expected
        InvalidInput                // text = the whole message
    };

    // A default-built error is EmptyData, so of(k) only has to overwrite the kind.
    Kind kind = Kind::EmptyData;
    // Their meaning depends on kind, as noted on each enumerator; ParametricVersion widens its u32
    // arguments into them.
    std::uint64_t a = 0, b = 0, c = 0;
    double x = 0.0;
    // name and reason hold pointers, not copies, so the strings given to fa2_invalid_parameter
    // must outlive the error; string literals do.
    const char* name = "";
    const char* reason = "";
    std::string text;
    // Filled only for Kind::Ann; for other kinds it stays default-built and the display never
    // reads it.
    AnnError ann;

    // Base of every factory: a default error with only the kind set. Kinds with no factory of
    // their own, such as NotCsr or SvdFailed, are built through of or with_text.
    static EmbeddingError of(Kind k) {
        EmbeddingError e;
        e.kind = k;
        return e;
    }
    static EmbeddingError perplexity_too_large(double perplexity, std::uint64_t knn_size) {
        auto e = of(Kind::PerplexityTooLarge);
        e.x = perplexity;
        e.a = knn_size;
        return e;
    }
    static EmbeddingError tsne_dim_unsupported(std::uint64_t n_dim) {
        auto e = of(Kind::TsneDimUnsupported);
        e.a = n_dim;
        return e;
    }
    static EmbeddingError sparse_dimension_mismatch(std::uint64_t a_ncol, std::uint64_t b_nrow) {
        auto e = of(Kind::SparseDimensionMismatch);
        e.a = a_ncol;
        e.b = b_nrow;
        return e;
    }
    static EmbeddingError non_positive_power(std::uint64_t power) {
        auto e = of(Kind::NonPositivePower);
        e.a = power;
        return e;
    }
    // The index error is moved in whole, so its display keeps all of its own fields.
    static EmbeddingError from_ann(AnnError err) {
        auto e = of(Kind::Ann);
        e.ann = std::move(err);
        return e;
    }
    static EmbeddingError eigen_not_converged(std::uint64_t converged, std::uint64_t requested) {
        auto e = of(Kind::EigenNotConverged);
        e.a = converged;
        e.b = requested;
        return e;
    }
    static EmbeddingError fa2_asymmetric_edge(std::uint64_t source, std::uint64_t target) {
        auto e = of(Kind::Fa2AsymmetricEdge);
        e.a = source;
        e.b = target;
        return e;
    }
    static EmbeddingError fa2_size_mismatch(std::uint64_t graph_nodes, std::uint64_t embedding_rows) {
        auto e = of(Kind::Fa2SizeMismatch);
        e.a = graph_nodes;
        e.b = embedding_rows;
        return e;
    }
    static EmbeddingError fa2_invalid_parameter(const char* name, double value, const char* reason) {
        auto e = of(Kind::Fa2InvalidParameter);
        e.name = name;
        e.x = value;
        e.reason = reason;
        return e;
    }
    static EmbeddingError dreams_invalid_lambda(double lambda) {
        auto e = of(Kind::DreamsInvalidLambda);
        e.x = lambda;
        return e;
    }
    static EmbeddingError dreams_reference_shape(std::uint64_t rows, std::uint64_t cols, std::uint64_t n_points) {
        auto e = of(Kind::DreamsReferenceShape);
        e.a = rows;
        e.b = cols;
        e.c = n_points;
        return e;
    }
    static EmbeddingError tsne_gpu_only(std::string optimiser) {
        auto e = of(Kind::TsneGpuOnly);
        e.text = std::move(optimiser);
        return e;
    }
    static EmbeddingError gpu_fft_size(std::uint64_t size, std::uint64_t min, std::uint64_t max) {
        auto e = of(Kind::GpuFftSize);
        e.a = size;
        e.b = min;
        e.c = max;
        return e;
    }
    // Sets text for any kind, but the display reads text only for TsneGpuOnly,
    // ParametricSerialise, ParametricDeserialise and InvalidInput, so text set on another kind is
    // never shown.
    static EmbeddingError with_text(Kind k, std::string message) {
        auto e = of(k);
        e.text = std::move(message);
        return e;
    }
    // An input the method cannot handle, described by `message` alone.
    static EmbeddingError invalid_input(std::string message) { return with_text(Kind::InvalidInput, std::move(message)); }
    // Versions arrive as u32 and are widened to u64 in a and b; found = 3 and expected = 2 shows
    // "version: 3 (expected 2)".
    static EmbeddingError parametric_version(std::uint32_t found, std::uint32_t expected) {
        auto e = of(Kind::ParametricVersion);
        e.a = found;
        e.b = expected;
        return e;
    }
};

// The text shown to the user.
std::string embedding_error_display(const EmbeddingError& error);

}  // namespace quorvex::core
