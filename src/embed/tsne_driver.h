// The t-SNE family pipeline behind t-SNE, den-SNE and DREAMS: neighbours,
// Gaussian affinities, den-SNE radii, starting layout (or the DREAMS
// reference), and the Barnes-Hut or FFT optimiser, with a progress line per
// stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dense_matrix.h"
#include "core/embedding_error.h"
#include "core/knn_result.h"
#include "core/result.h"
#include "embed/tsne_params.h"
#include "graph/density_params.h"

namespace quorvex::embed {

enum class TsneApproximation { Fft, BarnesHut, Fft3Kernel, Fft3KernelGpu, BarnesHutQuickDirty };

// "fft"; "bh", "barnes hut", "barnes_hut", "barnes-hut"; "fft_3k",
// "3-kernel"; "fft_3k_gpu"; "bh_qd", "qd" in any letter case; anything else
// gives no value.
std::optional<TsneApproximation> parse_tsne_approximation(const std::string& text);

// Runs the pipeline; `density` selects den-SNE, `dreams` DREAMS with weight
// `lambda` and the optional reference columns. Returns two columns of n
// values (x, then y).
template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> fit_tsne(
    const core::DenseMatrix<T>& data, std::optional<core::KnnResult<T>> knn, const TsneParams<T>& params,
    const std::string& approx_type, const graph::DensityParams<T>* density, bool dreams, T lambda,
    std::optional<std::vector<std::vector<T>>> reference, std::uint64_t seed, unsigned verbose);

}  // namespace quorvex::embed
