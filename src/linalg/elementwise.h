// Small element-wise kernels shared by the optimisers, graph builders and
// solvers: value maps, index maps, random draws, edge maps and folds. Every
// fold adds strictly in index order, one element at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/random.h"

namespace quorvex::linalg {

// ---------------------------------------------------------------- value maps

template <class T>
inline T clamp_shifted(T x, T s) {
    const T d = x - s;
    return d > T(0) ? d : T(0);  // NaN gives 0
}
inline double inverse_sqrt_degree(double x) { return x > 1e-8 ? 1.0 / std::sqrt(x) : 0.0; }
template <class T>
inline T inverse_sqrt_norm(T x) {
    return x > T(0) ? T(1) / std::sqrt(x) : T(1);
}
template <class T>
inline T cosine_scale(T x) {
    return x > T(0) ? T(1) / x : T(0);
}
template <class T>
inline T sqrt_positive(T x) {
    return x > T(0) ? std::sqrt(x) : T(0);
}

// Appends f(x) for every x of `in` behind the current length of `out`.
template <class T, class F>
inline void map_append(const std::vector<T>& in, std::vector<T>& out, F f) {
    const std::size_t base = out.size();
    out.resize(base + in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[base + i] = f(in[i]);
}
template <class T, class F>
inline std::vector<T> map_new(const std::vector<T>& in, F f) {
    std::vector<T> out;
    out.reserve(in.size());
    map_append(in, out, f);
    return out;
}

template <class T>
std::vector<T> square_values(const std::vector<T>& x) {
    return map_new(x, [](T v) { return v * v; });
}
template <class T>
void square_values(const std::vector<T>& x, std::vector<T>& out) {
    map_append(x, out, [](T v) { return v * v; });
}
template <class T>
std::vector<T> scale_values(const std::vector<T>& x, T s) {
    return map_new(x, [s](T v) { return v * s; });
}
template <class T>
std::vector<T> divide_values(const std::vector<T>& x, T s) {
    return map_new(x, [s](T v) { return v / s; });
}
template <class T>
std::vector<T> divide_by_count(const std::vector<T>& x, std::uint64_t n) {
    const T d = static_cast<T>(n);
    return map_new(x, [d](T v) { return v / d; });
}
// Appends x - s clamped at 0 (reserve + append).
template <class T>
void clamp_shifted_values(const std::vector<T>& x, T s, std::vector<T>& out) {
    if (out.capacity() < out.size() + x.size()) out.reserve(out.size() + x.size());
    map_append(x, out, [s](T v) { return clamp_shifted(v, s); });
}
inline std::vector<double> inverse_sqrt_degrees(const std::vector<double>& x) {
    return map_new(x, [](double v) { return inverse_sqrt_degree(v); });
}
template <class T>
std::vector<T> inverse_sqrt_norms(const std::vector<T>& x) {
    return map_new(x, [](T v) { return inverse_sqrt_norm(v); });
}
// Appends (1 / x or 0) to `scales` and 0 to `offsets` for every x.
template <class T>
void cosine_coefficients(const std::vector<T>& x, std::vector<T>& scales, std::vector<T>& offsets) {
    map_append(x, scales, [](T v) { return cosine_scale(v); });
    offsets.resize(offsets.size() + x.size(), T(0));
}
// In place: sqrt(x) when x > 0, else 0.
template <class T>
std::vector<T> sqrt_positive_values(std::vector<T> x) {
    for (T& v : x) v = sqrt_positive(v);
    return x;
}

// ---------------------------------------------------------------- index maps

template <class T, class F>
inline std::vector<T> index_map(std::uint64_t start, std::uint64_t end, F f) {
    std::vector<T> out;
    if (end <= start) return out;
    out.reserve(end - start);
    for (std::uint64_t i = start; i < end; ++i) out.push_back(f(static_cast<T>(i)));
    return out;
}
template <class T>
std::vector<T> index_ramp(std::uint64_t start, std::uint64_t end) {
    return index_map<T>(start, end, [](T i) { return i; });
}
template <class T>
std::vector<T> half_offset_ramp(std::uint64_t start, std::uint64_t end, T d) {
    return index_map<T>(start, end, [d](T i) { return i / d + T(0.5); });
}
template <class T>
std::vector<T> linear_decay_schedule(std::uint64_t start, std::uint64_t end, T n, T lr) {
    return index_map<T>(start, end, [n, lr](T i) { return (T(1) - i / n) * lr; });
}
template <class T>
std::vector<T> offset_decay_schedule(std::uint64_t start, std::uint64_t end, T h, T n, T lr) {
    return index_map<T>(start, end, [h, n, lr](T i) { return (h - i / n) * lr; });
}
// (sqrt(1 - b2^t) / (1 - b1^t), eps * sqrt(1 - b2^t)) with t = i + 1.
template <class T>
std::vector<std::pair<T, T>> adam_bias_terms(std::uint64_t start, std::uint64_t end, T beta1, T beta2, T eps) {
    std::vector<std::pair<T, T>> out;
    if (end <= start) return out;
    out.reserve(end - start);
    for (std::uint64_t i = start; i < end; ++i) {
        const T t = static_cast<T>(i + 1);
        const T p1 = std::pow(beta1, t);
        const T p2 = std::pow(beta2, t);
        const T r = std::sqrt(T(1) - p2);
        out.emplace_back(r / (T(1) - p1), eps * r);
    }
    return out;
}

// ---------------------------------------------------------------- random draws

template <class T, class Rng, class F>
inline std::vector<T> draw_map(Rng& rng, std::uint64_t start, std::uint64_t end, F f) {
    std::vector<T> out;
    if (end <= start) return out;
    out.reserve(end - start);
    for (std::uint64_t i = start; i < end; ++i) out.push_back(static_cast<T>(f(rng.next_u64())));
    return out;
}
// 2 U53 - 1 in [-1, 1).
template <class T>
std::vector<T> signed_unit_draws(core::Xoshiro256pp& rng, std::uint64_t start, std::uint64_t end) {
    return draw_map<T>(rng, start, end, [](std::uint64_t z) { return core::u53(z) + core::u53(z) - 1.0; });
}
// 0.5 U52 - 0.25 in [-0.25, 0.25).
template <class T>
std::vector<T> quarter_jitter_draws(core::Xoshiro256pp& rng, std::uint64_t start, std::uint64_t end) {
    return draw_map<T>(rng, start, end, [](std::uint64_t z) { return core::u52(z) * 0.5 - 0.25; });
}
// 2 U52 - 1 in [-1, 1) from the general ChaCha12 stream.
template <class T>
std::vector<T> signed_unit_draws_chacha(core::ChaCha12& rng, std::uint64_t start, std::uint64_t end) {
    return draw_map<T>(rng, start, end, [](std::uint64_t z) { return (core::u52(z) + core::u52(z)) - 1.0; });
}
// HNSW level floor(-ln(U53) m_L) clamped to 0 .. 15 (U53 = 0 gives 15).
inline std::uint8_t hnsw_level(std::uint64_t z, double m_l) {
    const double v = std::floor(-std::log(core::u53(z)) * m_l);
    if (!std::isfinite(v)) return 15;
    if (v < 0.0) return 0;
    if (v > 15.0) return 15;
    return static_cast<std::uint8_t>(v);
}
inline std::vector<std::uint8_t> hnsw_level_draws(core::Xoshiro256pp& rng, std::uint64_t start, std::uint64_t end,
                                                  double m_l) {
    std::vector<std::uint8_t> out;
    if (end <= start) return out;
    out.reserve(end - start);
    for (std::uint64_t i = start; i < end; ++i) out.push_back(hnsw_level(rng.next_u64(), m_l));
    return out;
}

// ---------------------------------------------------------------- edge maps

// Per edge weight w: r = w / w_max; 1 / r when r > 0, else 1e8.
template <class T>
std::vector<T> epochs_per_sample(const std::vector<T>& weights, T w_max) {
    return map_new(weights, [w_max](T w) {
        const T r = w / w_max;
        return r > T(0) ? T(1) / r : T(1e8);
    });
}
// Per edge weight w: r = w / s; p / r when r > t, else d.
template <class T>
std::vector<T> epochs_per_sample_with(const std::vector<T>& weights, T s, T t, T p, T d) {
    return map_new(weights, [=](T w) {
        const T r = w / s;
        return r > t ? p / r : d;
    });
}
// Per vertex: (list length + 1) as T.
template <class T, class Pair>
std::vector<T> fa2_node_masses(const std::vector<std::vector<Pair>>& adjacency) {
    std::vector<T> out;
    out.reserve(adjacency.size());
    for (const auto& l : adjacency) out.push_back(static_cast<T>(l.size() + 1));
    return out;
}

// ---------------------------------------------------------------- folds

template <class T>
T sum_of_squares(T acc, const T* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) acc = acc + x[i] * x[i];
    return acc;
}
template <class T, class Index>
T sum_pair_weights(T acc, const std::vector<std::pair<Index, T>>& pairs) {
    for (const auto& p : pairs) acc = acc + p.second;
    return acc;
}
template <class T>
T sum_exp_scaled(T acc, const T* x, std::size_t n, T b) {
    for (std::size_t i = 0; i < n; ++i) acc = acc + std::exp(-x[i] * b);
    return acc;
}
// acc - sum q ln q with q = x / s + eps (machine epsilon of T).
template <class T>
T spectrum_entropy(T acc, const T* x, std::size_t n, T s) {
    const T eps = std::numeric_limits<T>::epsilon();
    for (std::size_t i = 0; i < n; ++i) {
        const T q = x[i] / s + eps;
        acc = acc - q * std::log(q);
    }
    return acc;
}

// Bounding box (min x, max x, min y, max y) with a leading word carried
// through; minima and maxima ignore NaN on the accumulator side.
template <class T>
struct BoundingBoxAcc {
    std::uint64_t lead = 0;
    T min_x, max_x, min_y, max_y;
};
template <class T>
inline T nan_min(T a, T b) {
    return (std::isnan(a) || b < a) ? b : a;
}
template <class T>
inline T nan_max(T a, T b) {
    return (std::isnan(a) || b > a) ? b : a;
}
template <class T>
BoundingBoxAcc<T> merge_bounding_boxes(BoundingBoxAcc<T> acc, const std::vector<std::array<T, 4>>& boxes);

// One f64 sum per consecutive chunk of c values (the last may be shorter).
template <class T>
std::vector<double> chunk_sums(const std::vector<T>& x, std::size_t c) {
    std::vector<double> out;
    if (c == 0) return out;
    for (std::size_t lo = 0; lo < x.size(); lo += c) {
        const std::size_t hi = std::min(x.size(), lo + c);
        double s = 0.0;
        for (std::size_t i = lo; i < hi; ++i) s += static_cast<double>(x[i]);
        out.push_back(s);
    }
    return out;
}

// (sum (x - m)^2, sum (x - m) y) over the zipped pair, in f64.
template <class T>
std::pair<double, double> centred_partial_sums(const T* x, std::size_t nx, const T* y, std::size_t ny, double m) {
    const std::size_t n = nx < ny ? nx : ny;
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(x[i]) - m;
        sxx += d * d;
        sxy += d * static_cast<double>(y[i]);
    }
    return {sxx, sxy};
}
// Chunked form: chunk k of x (length cx) with chunk k of y (length cy).
template <class T>
std::vector<std::pair<double, double>> centred_partial_sums(const std::vector<T>& x, std::size_t cx,
                                                            const std::vector<T>& y, std::size_t cy, double m) {
    std::vector<std::pair<double, double>> out;
    if (cx == 0 || cy == 0) return out;
    for (std::size_t k = 0; k * cx < x.size() && k * cy < y.size(); ++k) {
        const std::size_t xl = k * cx, xh = std::min(x.size(), xl + cx);
        const std::size_t yl = k * cy, yh = std::min(y.size(), yl + cy);
        out.push_back(centred_partial_sums(x.data() + xl, xh - xl, y.data() + yl, yh - yl, m));
    }
    return out;
}

// Square of the weight of edge (i, j) from i's list, else from j's list,
// else 0.
template <class T>
T symmetric_weight_squared(std::size_t i, std::size_t j, const std::vector<std::vector<std::size_t>>& nbrs,
                           const std::vector<std::vector<T>>& weights) {
    if (i < nbrs.size()) {
        const auto& ni = nbrs[i];
        for (std::size_t k = 0; k < ni.size(); ++k) {
            if (ni[k] == j) {
                if (i < weights.size() && k < weights[i].size()) return weights[i][k] * weights[i][k];
                break;
            }
        }
    }
    if (j >= nbrs.size()) return T(0);
    const auto& nj = nbrs[j];
    for (std::size_t k = 0; k < nj.size(); ++k) {
        if (nj[k] == i) {
            if (j < weights.size() && k < weights[j].size()) return weights[j][k] * weights[j][k];
            return T(0);
        }
    }
    return T(0);
}

// When threshold <= x: threshold += g and the anchor moves to
// floor((x - anchor) / w) * w + anchor (a negative, NaN or huge quotient
// counts as 0).
inline void snap_anchor(double x, double w, double g, double& threshold, double& anchor) {
    if (!(threshold <= x)) return;
    threshold = threshold + g;
    const double f = std::floor((x - anchor) / w);
    std::uint64_t q = 0;
    if (f > 0.0 && f < 18446744073709551616.0) q = static_cast<std::uint64_t>(f);
    anchor = static_cast<double>(q) * w + anchor;
}

template <class T>
BoundingBoxAcc<T> merge_bounding_boxes(BoundingBoxAcc<T> acc, const std::vector<std::array<T, 4>>& boxes) {
    for (const auto& b : boxes) {
        acc.min_x = nan_min(acc.min_x, b[0]);
        acc.max_x = nan_max(acc.max_x, b[1]);
        acc.min_y = nan_min(acc.min_y, b[2]);
        acc.max_y = nan_max(acc.max_y, b[3]);
    }
    return acc;
}

}  // namespace quorvex::linalg
