// Multidimensional scaling of a dense distance matrix: classical (Torgerson)
// scaling from the top singular pairs of the double-centred squared
// distances, and stochastic-gradient MDS of the raw stress over sampled pairs,
// started from the classical solution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/embedding_error.h"
#include "core/random.h"
#include "core/result.h"
#include "diffusion/potential.h"

namespace quorvex::diffusion {

template <class T>
struct SgdMdsParams {
    std::size_t n_iter = 800;
    std::size_t pairs_per_iter = 0;
    T learning_rate = T(0.001);
};

// floor(2 n ln n) computed in f64, saturating (n <= 1 gives 0).
std::size_t mds_pairs_per_iter(std::size_t n);

// Row-major n x n_dim coordinates sqrt(s_k) U[:, k] of the randomised SVD of
// B = -0.5 J D^2 J (components with s_k <= 0 stay 0; no sign fixing).
// Errors: EmptyData / InvalidInput for fewer than 2 points, MatrixNotSquare,
// InvalidInput when B does not fit into the available memory, SvdFailed.
template <class T>
core::Result<std::vector<T>, core::EmbeddingError> classic_mds(const DistanceMatrix<T>& d, std::size_t n_dim,
                                                               std::uint64_t seed);

// `count` pairs (a, b), a != b, each index uniform in 0 .. n - 1 (a pair with
// a = b is drawn again). Error: InvalidInput for n < 2 with count > 0.
core::Result<std::vector<std::pair<std::size_t, std::size_t>>, core::EmbeddingError> sample_mds_pairs(
    core::ChaCha12& rng, std::size_t n, std::size_t count);

// SGD on the stress with an exponentially decaying rate; `d` is taken over
// (scaled in place by its largest entry and released). `init` (row-major
// n x n_dim) replaces the classical start when given. Errors: EmptyData,
// MatrixNotSquare, InvalidInput for a single point, the classical start's.
template <class T>
core::Result<std::vector<T>, core::EmbeddingError> optimise_sgd_mds(DistanceMatrix<T>&& d, std::size_t n_dim,
                                                                    const SgdMdsParams<T>& params,
                                                                    std::optional<std::vector<T>> init,
                                                                    std::uint64_t seed, std::uint64_t verbose);

}  // namespace quorvex::diffusion
