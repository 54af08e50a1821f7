/*
 * Builds the DREAMS starting point from either a caller-supplied two-column reference or a
 * two-component PCA of the data. The reference is copied into x and y columns and lambda is
 * checked. The reference is then centred into interleaved pairs in the state, with its norm summed
 * in double. The starting embedding is that centred reference multiplied by 1e-4 divided by the
 * root mean square of its x column.
 */
#include "embed/dreams.h"

#include <cmath>
#include <limits>

namespace quorvex::embed {

template <class T>
core::Result<DreamsStart<T>, core::EmbeddingError> prepare_dreams(const core::DenseMatrix<T>& data,
                                                                  std::optional<std::vector<std::vector<T>>> reference,
                                                                  T lambda, bool randomised, std::uint64_t seed) {
    using core::EmbeddingError;
    const std::size_t n = data.nrow();
    std::vector<T> xs(n), ys(n);
    if (reference) {
        const auto& cols = *reference;
        const std::size_t first_len = cols.empty() ? 0 : cols[0].size();
        // The shape is checked before lambda; first_len is 0 for an empty list so the error can
        // still report a length.
        if (cols.size() != 2 || cols[0].size() != n || cols[1].size() != n)
            return core::make_err(EmbeddingError::dreams_reference_shape(cols.size(), first_len, n));
        xs = cols[0];
        ys = cols[1];
        // The optional is owned by value, so resetting it frees the caller's columns once they are
        // copied.
        reference.reset();
    } else {
        auto pca = pca_projection<T>(data, 2, randomised, seed);
        if (!pca.ok()) return core::make_err(std::move(pca).error());
        const Layout<T>& rows = pca.value();
        for (std::size_t i = 0; i < n; ++i) {
            xs[i] = rows[i][0];
            ys[i] = rows[i][1];
        }
    }
    // Written negated so that NaN also fails.
    if (!(lambda >= T(0) && lambda <= T(1)))
        return core::make_err(EmbeddingError::dreams_invalid_lambda(static_cast<double>(lambda)));

    // A divisor of 1 for empty data avoids dividing by zero; the empty case is then rejected below
    // as having no spread.
    const double denom = static_cast<double>(n > 0 ? n : 1);
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += static_cast<double>(xs[i]);
        sy += static_cast<double>(ys[i]);
    }
    const T mx = static_cast<T>(sx / denom), my = static_cast<T>(sy / denom);
    DreamsStart<T> out;
    out.state.lambda = lambda;
    out.state.reference.resize(2 * n);
    double ss = 0.0, dx2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const T x = xs[i] - mx, y = ys[i] - my;
        out.state.reference[2 * i] = x;
        out.state.reference[2 * i + 1] = y;
        ss += static_cast<double>(x) * static_cast<double>(x);
        ss += static_cast<double>(y) * static_cast<double>(y);
        // Only the x column feeds dx2, while ss gathers both columns.
        dx2 += static_cast<double>(x) * static_cast<double>(x);
    }
    out.state.ref_norm = std::sqrt(ss);
    // Fails when every reference point is the same, since centring then leaves all zeros and a
    // norm below double epsilon.
    if (n == 0 || !(out.state.ref_norm > std::numeric_limits<double>::epsilon()))
        return core::make_err(EmbeddingError::of(EmbeddingError::Kind::DreamsReferenceNoSpread));
    const double mean_sq = dx2 / static_cast<double>(n);
    // The scale comes from the x column alone; if x has no spread, the whole norm over sqrt(n) is
    // used instead. For example, centred x values of -1, 1, -1, 1 give mean_sq 1, rms 1 and scale
    // 1e-4.
    const double rms = mean_sq > 0.0 ? std::sqrt(mean_sq) : out.state.ref_norm / std::sqrt(static_cast<double>(n));
    const T scale = static_cast<T>(1e-4 / rms);
    out.embedding.assign(n, std::vector<T>(2, T(0)));
    for (std::size_t i = 0; i < n; ++i) {
        out.embedding[i][0] = scale * out.state.reference[2 * i];
        out.embedding[i][1] = scale * out.state.reference[2 * i + 1];
    }
    return out;
}

template core::Result<DreamsStart<float>, core::EmbeddingError> prepare_dreams<float>(
    const core::DenseMatrix<float>&, std::optional<std::vector<std::vector<float>>>, float, bool, std::uint64_t);
template core::Result<DreamsStart<double>, core::EmbeddingError> prepare_dreams<double>(
    const core::DenseMatrix<double>&, std::optional<std::vector<std::vector<double>>>, double, bool, std::uint64_t);

}  // namespace quorvex::embed
