/*
 * Turns an AnnError into its user text by switching on its kind and reading only the fields that
 * kind fills, with counts written through std::to_string; ann_error_carried_display puts a prefix
 * naming the index library before that same text.
 */
#include "core/ann_error.h"

namespace quorvex::core {

std::string ann_error_display(const AnnError& e) {
    const auto num = [](std::uint64_t v) { return std::to_string(v); };
    switch (e.kind) {
        case AnnError::Kind::DimensionMismatch:
            // The query size in b is printed before the index size in a, following the factory's
            // argument order (index_dim, query_dim).
            return "The query dimensions (" + num(e.b) + ") are not equal to the index dimensions (" + num(e.a) + ").";
        case AnnError::Kind::DistanceNotSupported:
            return std::string("Distance metric '") + metric_display_name(e.metric) +
                   "' is not supported for this method.";
        case AnnError::Kind::IoError:
            return "IO error: " + e.message;
        case AnnError::Kind::InvalidLshBits:
            return "bits_per_hash (" + num(e.a) + ") must be between 1 and " + num(e.b) +
                   "; the LSH bucket table is directly addressed.";
        case AnnError::Kind::LshTooManySamples:
            return "The LSH index stores bucket members as u32; " + num(e.a) + " samples exceeds the limit of " +
                   num(e.b) + ".";
        case AnnError::Kind::TooFewSamplesForCentroids:
            return "Cannot train " + num(e.a) + " centroids from " + num(e.b) +
                   " vectors; there must be at least as many vectors as centroids.";
        case AnnError::Kind::InvalidParameter:
            return e.message;
    }
    // Reached only when kind holds a value outside the enumerators, since every enumerator returns
    // above.
    return "IO error: unknown";
}

std::string ann_error_carried_display(const AnnError& e) {
    return "Error from the pindrel library: " + ann_error_display(e);
}

}  // namespace quorvex::core
