/*
 * Builds the kernel graph used by PHATE and diffusion maps. kernel_row turns one neighbour row
 * into kept (column, weight) pairs, with a bandwidth taken from that row's k-th distance.
 * build_kernel_graph runs kernel_row over all rows in parallel and flattens the results into a
 * triplet graph in row order. It then combines each pair with its transpose according to the
 * symmetry parsed from the given name.
 */
#include "graph/kernel_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parallel.h"
#include "core/text.h"
#include "graph/row_merge.h"

namespace quorvex::graph {

// Matching ignores ASCII case, so "ADD" and "Mnn" are accepted.
std::optional<KernelSymmetry> parse_kernel_symmetry(const std::string& text) {
    const std::string t = core::ascii_lower(text);
    if (t == "add" || t == "additive") return KernelSymmetry::Additive;
    if (t == "mult" || t == "multiply" || t == "multiplicative") return KernelSymmetry::Multiplicative;
    if (t == "mnn") return KernelSymmetry::Mnn;
    if (t == "none") return KernelSymmetry::None;
    return std::nullopt;
}

template <class T>
KernelRow<T> kernel_row(std::size_t i, const std::vector<std::size_t>& index_row, const std::vector<T>& distance_row,
                        std::size_t k, T decay, T bandwidth_scale, T thresh) {
    KernelRow<T> row;
    const std::size_t len = std::min(index_row.size(), distance_row.size());
    if (distance_row.empty()) return row;
    const T eps = std::numeric_limits<T>::epsilon();
    // Example: distances [0.5, 1, 2] with k = 2 give d_k = 1, while k = 5 or k = 0 falls back to
    // 2, the row's last distance.
    const T d_k = (k > 0 && distance_row.size() >= k) ? distance_row[k - 1] : distance_row.back();
    T sigma = bandwidth_scale * d_k;
    // The negated test also sends a NaN or negative bandwidth to eps, so sigma is always at least
    // eps.
    if (!(sigma >= eps)) sigma = eps;
    row.columns.reserve(len);
    row.weights.reserve(len);
    for (std::size_t j = 0; j < len; ++j) {
        const std::size_t c = index_row[j];
        if (c == i) continue;
        const T d = distance_row[j];
        // A neighbour closer than eps gets full weight and bypasses the threshold.
        if (d < eps) {
            row.columns.push_back(c);
            row.weights.push_back(T(1));
            continue;
        }
        // Example: with sigma 1 and decay 2, d = 2 gives exp(-4) ≈ 0.018, which a threshold of
        // 0.05 drops.
        const T w = std::exp(-std::pow(d / sigma, decay));
        if (w >= thresh) {
            row.columns.push_back(c);
            row.weights.push_back(w);
        }
    }
    return row;
}

template <class T>
void symmetrise_kernel_additive(CooMatrix<T>& graph) {
    graph = symmetrise_with_transpose(std::move(graph), ScaledSumRule<T>{T(0.5), T(0)});
}

template <class T>
CooMatrix<T> build_kernel_graph(const std::vector<std::vector<std::size_t>>& indices,
                                const std::vector<std::vector<T>>& distances, std::size_t k, T decay,
                                T bandwidth_scale, T thresh, const std::string& graph_symmetry) {
    const KernelSymmetry symmetry = parse_kernel_symmetry(graph_symmetry).value_or(KernelSymmetry::Additive);
    // Rows beyond the shorter of the two lists get no entries, but graph.n still counts every
    // index row.
    const std::size_t rows = std::min(indices.size(), distances.size());
    std::vector<KernelRow<T>> kernel(rows);
    // Each call writes only its own kernel[i], so rows are computed independently.
    core::parallel_for(
        0, rows,
        [&](std::size_t i) { kernel[i] = kernel_row(i, indices[i], distances[i], k, decay, bandwidth_scale, thresh); },
        64);
    std::size_t total = 0;
    for (const auto& r : kernel) total += r.columns.size();
    CooMatrix<T> graph;
    graph.n = indices.size();
    graph.rows.reserve(total);
    graph.cols.reserve(total);
    graph.values.reserve(total);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t e = 0; e < kernel[i].columns.size(); ++e) {
            graph.rows.push_back(i);
            graph.cols.push_back(kernel[i].columns[e]);
            graph.values.push_back(kernel[i].weights[e]);
        }
    }
    // Destroying the per-row vectors frees their buffers before symmetrisation builds its own
    // graph.
    kernel.clear();
    const T eps = std::numeric_limits<T>::epsilon();
    switch (symmetry) {
        case KernelSymmetry::Additive:
            symmetrise_kernel_additive(graph);
            break;
        case KernelSymmetry::Multiplicative:
            // Multiplicative symmetry keeps a pair only when the product of its two weights is
            // positive.
            graph = symmetrise_with_transpose(std::move(graph), [](std::size_t, T a, T b, T& v) {
                v = a * b;
                return v > T(0);
            });
            break;
        case KernelSymmetry::Mnn:
            graph = symmetrise_with_transpose(std::move(graph), [eps](std::size_t, T a, T b, T& v) {
                // min / max take the other side's value when one side is NaN.
                const T lo = std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b));
                const T hi = std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b));
                // With finite weights this is the smaller of the two weights, so 0.8 and 0.3 give
                // 0.3, and the pair is kept only above eps.
                v = lo * T(1) + hi * T(0);
                return v > eps;
            });
            break;
        case KernelSymmetry::None:
            break;
    }
    return graph;
}

// These explicit instantiations cover float and double.
#define QV_INSTANTIATE(T)                                                                                         \
    template KernelRow<T> kernel_row<T>(std::size_t, const std::vector<std::size_t>&, const std::vector<T>&,      \
                                        std::size_t, T, T, T);                                                    \
    template void symmetrise_kernel_additive<T>(CooMatrix<T>&);                                                   \
    template CooMatrix<T> build_kernel_graph<T>(const std::vector<std::vector<std::size_t>>&,                     \
                                                const std::vector<std::vector<T>>&, std::size_t, T, T, T,         \
                                                const std::string&);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::graph
