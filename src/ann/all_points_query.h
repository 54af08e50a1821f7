// The query of every stored point of an index: the loop the indexes share
// around their own single-point search.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ann/point_answer.h"
#include "ann/progress.h"
#include "core/ann_error.h"
#include "core/knn_result.h"
#include "core/parallel.h"
#include "core/result.h"

namespace quorvex::ann {

// Scratch of a search that keeps its own (or none).
struct NoQueryScratch {};

// What happens to a distance below zero (rounding of a metric that is
// never negative in exact arithmetic).
enum class NegativeDistances { ClampToZero, Keep };

// Answers the n stored points of an index. The points go in fixed chunks of
// `chunk` slots to the worker pool, each chunk with one `Scratch`;
// `answer(slot, scratch)` searches one stored point and returns its
// `PointAnswer` (or an error value). Every answer lands in the row of its
// input id, written by exactly one task, so the result does not depend on
// the thread count. With `verbose` the progress line of the queries is
// printed every 100000 points. The first error, in chunk order, ends the
// query; a chunk stops at its own first error.
template <class T, class Scratch = NoQueryScratch, class Answer>
core::Result<core::KnnResult<T>, core::AnnError> query_all_points(std::size_t n, std::size_t chunk,
                                                                  bool return_dist, bool verbose,
                                                                  NegativeDistances negative, Answer&& answer) {
    core::KnnResult<T> result;
    result.indices.resize(n);
    if (return_dist) result.dist.emplace(n);
    std::atomic<std::uint64_t> counter{0};
    if (chunk == 0) chunk = 1;
    const std::size_t n_chunks = (n + chunk - 1) / chunk;
    std::vector<std::optional<core::AnnError>> errors(n_chunks);
    core::parallel_chunks(n, chunk, [&](std::size_t c, std::size_t lo, std::size_t hi) {
        Scratch scratch;
        for (std::size_t slot = lo; slot < hi; ++slot) {
            if (verbose) report_progress(counter, 1, n);
            core::Result<PointAnswer<T>, core::AnnError> found = answer(slot, scratch);
            if (!found.ok()) {
                errors[c] = std::move(found).error();
                return;
            }
            PointAnswer<T> a = std::move(found).value();
            if (return_dist) {
                if (negative == NegativeDistances::ClampToZero)
                    for (auto& d : a.dists)
                        if (d < T(0)) d = T(0);
                (*result.dist)[a.input_id] = std::move(a.dists);
            }
            result.indices[a.input_id] = std::move(a.ids);
        }
    });
    for (auto& e : errors)
        if (e) return core::make_err(std::move(*e));
    return result;
}

}  // namespace quorvex::ann
