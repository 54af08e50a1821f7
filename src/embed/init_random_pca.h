// The initial layout choice shared by the embedding methods, and its two
// non-spectral layouts: uniform random coordinates and principal-component
// scores scaled per column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/random.h"
#include "core/result.h"

namespace quorvex::embed {

template <class T>
struct InitMethod {
    enum class Kind { Pca, Spectral, Random };
    Kind kind = Kind::Pca;
    // Pca: target standard deviation (absent: 1); Spectral: largest absolute
    // coordinate (absent: 10); Random: half-width of the interval (absent: 10).
    std::optional<T> range;
    // Pca only: randomised SVD (true) or exact SVD (false).
    bool randomised = false;
};

template <class T>
using Layout = std::vector<std::vector<T>>;

// "pca", "spectral" or "random" in any letter case; anything else gives no value.
template <class T>
std::optional<InitMethod<T>> parse_init_method(const std::string& text, bool randomised, std::optional<T> range);

// Uniform value in [low, high) from one 64-bit output of the general
// generator, computed in f64.
inline double uniform_range(core::ChaCha12& rng, double low, double high) {
    return core::u52(rng.next_u64()) * (high - low) + low;
}

// n_dim draws uniform on [-1, 1).
template <class T>
std::vector<T> uniform_unit_row(core::ChaCha12& rng, std::size_t n_dim);

// n rows of n_dim values uniform on [-r, r), r = range or 10; coordinate j of
// point i is draw i * n_dim + j of the general generator seeded with `seed`.
template <class T>
Layout<T> random_init(std::size_t n, std::size_t n_dim, std::uint64_t seed, std::optional<T> range);

// Scores on the first n_dim principal components of the column-centred
// data (exact or randomised SVD). n_dim must not exceed min(rows, columns).
template <class T>
core::Result<Layout<T>, core::EmbeddingError> pca_projection(const core::DenseMatrix<T>& data, std::size_t n_dim,
                                                             bool randomised, std::uint64_t seed);

// pca_projection with every column centred and scaled to population standard
// deviation `range` (absent: 1); columns with deviation <= 1e-8 are only centred.
template <class T>
core::Result<Layout<T>, core::EmbeddingError> pca_init(const core::DenseMatrix<T>& data, std::size_t n_dim,
                                                       bool randomised, std::optional<T> range, std::uint64_t seed);

// The PCA start of a failed spectral start: with the exact SVD asked for, the
// scores come from the eigenvectors of the f64 covariance matrix (p x p,
// summed over fixed row chunks in order, so the same at any thread count),
// each oriented so that its largest |component| is positive, and then scaled
// as `pca_init` does with deviation 1. The data is never copied: the
// memory is the layout and p x p matrices. Randomised: `pca_init`.
template <class T>
core::Result<Layout<T>, core::EmbeddingError> pca_fallback_init(const core::DenseMatrix<T>& data, std::size_t n_dim,
                                                                bool randomised, std::uint64_t seed);

}  // namespace quorvex::embed
