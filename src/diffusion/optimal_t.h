// Automatic diffusion time of a landmark set: the knee of the entropy curve
// of its landmark operator.
#pragma once

#include <cstddef>

#include "core/embedding_error.h"
#include "core/result.h"
#include "diffusion/landmarks.h"

namespace quorvex::diffusion {

// find_knee_point of von_neumann_entropy_curve(landmark operator, t_max), or
// the curve's error. t_max below 3 is an internal fault.
template <class T>
core::Result<std::size_t, core::EmbeddingError> find_landmark_optimal_t(const PhateLandmarks<T>& landmarks,
                                                                         std::size_t t_max);

// The same choice under the name of the matrix form linalg::operator_knee_time.
template <class T>
core::Result<std::size_t, core::EmbeddingError> operator_knee_time(const PhateLandmarks<T>& landmarks,
                                                                    std::size_t t_max) {
    return find_landmark_optimal_t(landmarks, t_max);
}

}  // namespace quorvex::diffusion
