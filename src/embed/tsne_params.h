// Settings of one t-SNE, den-SNE or DREAMS run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ann/knn_params.h"

namespace quorvex::embed {

// The part both optimiser loops (Barnes-Hut and FFT) read.
template <class T>
struct TsneOptimiserParams {
    std::optional<T> lr;                // absent: max(n / 12, 200)
    std::optional<T> late_exag_factor;  // absent: 1
    std::size_t n_epochs = 1000;
    std::size_t early_exag_iter = 250;
    T early_exag_factor = T(12);
    T theta = T(0.5);
    std::size_t n_interp_points = 3;
};

template <class T>
struct TsneParams {
    std::optional<T> init_range = T(0.01);
    ann::KnnParams<T> knn_params;
    TsneOptimiserParams<T> optimiser_params;
    std::size_t max_depth = 7;  // depth cap of the quick Barnes-Hut variant
    std::string knn_method = "kmknn";
    std::string init = "pca";
    std::size_t n_dim = 2;
    T perplexity = T(30);
    bool randomised = true;
};

}  // namespace quorvex::embed
