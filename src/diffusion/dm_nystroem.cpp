/*
 * Turns eigenpairs of the landmark operator into landmark diffusion coordinates and spreads them
 * to every point. dm_landmark_coordinates runs first. Its rows and its unpowered eigenvalues feed
 * nystroem_extend_dm, which also reads the point_to_landmark weights of the same DmLandmarks.
 */
#include "diffusion/dm_nystroem.h"

#include <cmath>
#include <limits>

#include "core/fault.h"
#include "diffusion/dm_operator.h"

namespace quorvex::diffusion {

template <class T>
LandmarkCoordinates<T> dm_landmark_coordinates(const DmLandmarks<T>& landmarks, const std::vector<float>& eigenvalues,
                                               const std::vector<float>& eigenvector_rows, std::size_t n_pairs,
                                               std::size_t n_dim, std::size_t t) {
    const std::size_t m = landmarks.n_landmarks;
    QV_CHECK(landmarks.sqrt_degrees.size() >= m, "landmark coordinates: fewer degrees than landmarks");
    // Only the first m square-root degrees are copied, because diffusion_coordinates takes its row
    // count from sqrt_d.size(); any extra entries would add rows that have no eigenvector data
    // behind them.
    const std::vector<T> sqrt_d(landmarks.sqrt_degrees.begin(),
                                landmarks.sqrt_degrees.begin() + static_cast<std::ptrdiff_t>(m));
    LandmarkCoordinates<T> out;
    auto [rows, zero_degree] = diffusion_coordinates<T>(eigenvalues, eigenvector_rows, n_pairs, sqrt_d, n_dim, t);
    out.rows = std::move(rows);
    out.n_dim = n_dim;
    out.zero_degree = zero_degree;
    // Index 0 is skipped because pair 0 is the trivial one. Pairs 1 .. n_dim are kept unpowered,
    // since the extension divides by lambda itself, not by lambda^t.
    for (std::size_t c = 1; c <= n_dim; ++c) out.eigenvalues.push_back(static_cast<T>(eigenvalues[c]));
    return out;
}

template <class T>
std::vector<T> nystroem_extend_dm(const DmLandmarks<T>& landmarks, const LandmarkCoordinates<T>& coordinates) {
    const std::size_t n_dim = coordinates.n_dim;
    const linalg::CompressedSparseMatrix<T>& w = landmarks.point_to_landmark;
    QV_CHECK(coordinates.eigenvalues.size() >= n_dim, "Nystroem extension: fewer eigenvalues than dimensions");
    // The landmark count is recovered from the coordinate size. For example, 30 values with n_dim
    // 3 gives m = 10.
    const std::size_t m = n_dim == 0 ? 0 : coordinates.rows.size() / n_dim;
    std::vector<T> out(w.nrow * n_dim, T(0));
    for (std::size_t i = 0; i < w.nrow; ++i) {
        T* y = out.data() + i * n_dim;
        // This forms the weighted sum over the point's stored landmarks. Rows of point_to_landmark
        // that hold no entries leave the point at 0.
        for (std::size_t e = w.indptr[i]; e < w.indptr[i + 1]; ++e) {
            const std::size_t j = w.indices[e];
            QV_CHECK(j < m, "Nystroem extension: landmark index beyond the coordinates");
            for (std::size_t c = 0; c < n_dim; ++c) y[c] += coordinates.rows[j * n_dim + c] * w.data[e];
        }
    }
    const T eps = std::numeric_limits<T>::epsilon();
    for (std::size_t c = 0; c < n_dim; ++c) {
        const T lambda = coordinates.eigenvalues[c];
        // The negated comparison also skips a NaN lambda. A skipped dimension keeps the plain
        // weighted sum; otherwise, for example, lambda 0.5 doubles every value in column c.
        if (!(std::fabs(lambda) > eps)) continue;
        for (std::size_t i = 0; i < w.nrow; ++i) out[i * n_dim + c] /= lambda;
    }
    return out;
}

#define QV_INSTANTIATE(T)                                                                                         \
    template LandmarkCoordinates<T> dm_landmark_coordinates<T>(const DmLandmarks<T>&, const std::vector<float>&,  \
                                                               const std::vector<float>&, std::size_t,            \
                                                               std::size_t, std::size_t);                         \
    template std::vector<T> nystroem_extend_dm<T>(const DmLandmarks<T>&, const LandmarkCoordinates<T>&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::diffusion
