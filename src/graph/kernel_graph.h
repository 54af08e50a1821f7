// Kernel graphs of PHATE and diffusion maps: an alpha-decay kernel with a
// bandwidth per point (its k-th neighbour distance, scaled), weights below a
// threshold dropped, made symmetric in one of four ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/coo_matrix.h"

namespace quorvex::graph {

enum class KernelSymmetry : std::uint8_t { Additive = 0, Multiplicative = 1, Mnn = 2, None = 3 };

// Lower-cases the text: "add"/"additive", "mult"/"multiply"/"multiplicative",
// "mnn", "none"; anything else gives no value.
std::optional<KernelSymmetry> parse_kernel_symmetry(const std::string& text);

template <class T>
struct KernelRow {
    std::vector<std::size_t> columns;
    std::vector<T> weights;
};

// One row of the directed kernel of point i: w = exp(-(d / sigma)^decay) with
// sigma = max(bandwidth_scale * d_k, eps), d_k the distance at position k - 1
// (the row's last when the row is shorter or k = 0). Neighbours closer than
// eps get 1 and are always kept; others are kept when w >= thresh; i itself
// is skipped. An empty row gives no entries.
template <class T>
KernelRow<T> kernel_row(std::size_t i, const std::vector<std::size_t>& index_row, const std::vector<T>& distance_row,
                        std::size_t k, T decay, T bandwidth_scale, T thresh);

// The symmetric kernel graph; an unrecognised symmetry name means additive.
// "none" returns the directed graph (rows ascending, neighbour order).
template <class T>
CooMatrix<T> build_kernel_graph(const std::vector<std::vector<std::size_t>>& indices,
                                const std::vector<std::vector<T>>& distances, std::size_t k, T decay,
                                T bandwidth_scale, T thresh, const std::string& graph_symmetry);

// In place: 0.5 * (a + b), kept when > 0.
template <class T>
void symmetrise_kernel_additive(CooMatrix<T>& graph);

}  // namespace quorvex::graph
