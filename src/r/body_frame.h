// The frame the embedding routine bodies share: the precision choice with
// its console line, the data in the chosen precision, the neighbour source
// (the data itself or a NearestNeighbours list) and the result as a new R
// matrix.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/knn_result.h"
#include "core/result.h"
#include "r/convert.h"
#include "r/frame.h"
#include "r/knn_list.h"
#include "r/matrix.h"
#include "r/precision.h"

namespace quorvex::r {

// Where a run's neighbours come from: a null `knn_data` lets the driver
// search them in the data; otherwise the NearestNeighbours list, checked
// against the data's rows and, when `k` is given, against k.
struct NeighbourSource {
    SEXP knn_data = nullptr;
    std::optional<std::uint64_t> k;
};

// The precision of the call with the default line at verbose 2.
inline bool choose_and_report_precision(LogicalRequest request, std::size_t rows, std::uint64_t verbose) {
    const bool high = choose_high_precision(request, rows);
    report_precision(high, verbose);
    return high;
}

// Calls run(data, knn) with the float type of the chosen precision: data is
// a read-only view of embd (64-bit) or a 32-bit copy of it; knn the converted
// list when the source is a list (converted after the data), else nothing.
template <class Run>
SEXP run_in_precision(bool high, const RMatrix& embd, const NeighbourSource& source, Run&& run) {
    auto go = [&](auto tag) -> SEXP {
        using T = decltype(tag);
        core::DenseMatrix<T> data;
        if constexpr (std::is_same_v<T, double>)
            data = view_r_matrix_f64(embd);
        else
            data = r_matrix_to_mat_f32(embd);
        std::optional<core::KnnResult<T>> knn;
        if (source.knn_data != nullptr)
            knn = source.k ? knn_from_r_list_for_k<T>(source.knn_data, data.nrow(), *source.k)
                           : knn_from_r_list_checked<T>(source.knn_data, data.nrow());
        return run(data, std::move(knn));
    };
    if (high) return go(double{});
    return go(float{});
}

// A result matrix of either precision as a new R double matrix.
inline SEXP to_r_matrix(const core::DenseMatrix<double>& m) { return mat_f64_to_r_matrix(m); }
inline SEXP to_r_matrix(const core::DenseMatrix<float>& m) { return mat_f32_to_r_matrix(m); }

// A driver's embedding as a new R matrix, or its error as an R error.
template <class T>
SEXP embedding_or_error(const core::Result<core::DenseMatrix<T>, core::EmbeddingError>& result) {
    if (!result.ok()) routine_error(core::embedding_error_display(result.error()));
    return to_r_matrix(result.value());
}

}  // namespace quorvex::r
