// The error value of the neighbour indexes and of centroid training.
#pragma once

#include <cstdint>
#include <string>

#include "core/distance_metric.h"

namespace quorvex::core {

struct AnnError {
    enum class Kind {
        DimensionMismatch,
        DistanceNotSupported,
        IoError,
        InvalidLshBits,
        LshTooManySamples,
        TooFewSamplesForCentroids,
        InvalidParameter
    };

    Kind kind = Kind::IoError;
    // DimensionMismatch: a = index_dim, b = query_dim
    // InvalidLshBits: a = bits_per_hash, b = max
    // LshTooManySamples: a = n, b = max
    // TooFewSamplesForCentroids: a = n_centroids, b = n_samples
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    DistanceMetric metric = DistanceMetric::SquaredEuclidean;  // DistanceNotSupported
    std::string message;                                       // IoError, InvalidParameter

    static AnnError dimension_mismatch(std::uint64_t index_dim, std::uint64_t query_dim) {
        return {Kind::DimensionMismatch, index_dim, query_dim, {}, {}};
    }
    static AnnError distance_not_supported(DistanceMetric m) { return {Kind::DistanceNotSupported, 0, 0, m, {}}; }
    static AnnError io_error(std::string msg) { return {Kind::IoError, 0, 0, {}, std::move(msg)}; }
    static AnnError invalid_lsh_bits(std::uint64_t bits, std::uint64_t max) {
        return {Kind::InvalidLshBits, bits, max, {}, {}};
    }
    static AnnError lsh_too_many_samples(std::uint64_t n, std::uint64_t max) {
        return {Kind::LshTooManySamples, n, max, {}, {}};
    }
    // A setting the index cannot work with; `text` is shown as it is.
    static AnnError invalid_parameter(std::string text) {
        return {Kind::InvalidParameter, 0, 0, {}, std::move(text)};
    }
    static AnnError too_few_samples_for_centroids(std::uint64_t n_centroids, std::uint64_t n_samples) {
        return {Kind::TooFewSamplesForCentroids, n_centroids, n_samples, {}, {}};
    }
};

// The text shown to the user.
std::string ann_error_display(const AnnError& error);

// The text of an index error carried by another error type (embedding,
// EVoC, statistics): the display behind a prefix naming the index library.
std::string ann_error_carried_display(const AnnError& error);

}  // namespace quorvex::core
