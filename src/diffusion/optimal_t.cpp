/*
 * Picks a landmark set's diffusion time with the matrix knee search on its m x m landmark
 * operator.
 */
#include "diffusion/optimal_t.h"

#include "linalg/entropy_curve.h"

namespace quorvex::diffusion {

template <class T>
core::Result<std::size_t, core::EmbeddingError> find_landmark_optimal_t(const PhateLandmarks<T>& landmarks,
                                                                         std::size_t t_max) {
    return linalg::operator_knee_time(landmarks.landmark_operator, t_max);
}

// Only float and double are instantiated.
template core::Result<std::size_t, core::EmbeddingError> find_landmark_optimal_t<float>(
    const PhateLandmarks<float>&, std::size_t);
template core::Result<std::size_t, core::EmbeddingError> find_landmark_optimal_t<double>(
    const PhateLandmarks<double>&, std::size_t);

}  // namespace quorvex::diffusion
