/*
 * Runs Barnes-Hut ForceAtlas2 on a two-dimensional layout. optimise_forceatlas2 validates the
 * layout, settings and COO graph. It converts the graph to sorted adjacency lists without self
 * loops and requires them to be exactly symmetric. Each epoch rebuilds the tree from the positions
 * and masses, computes each node's force, swing and traction in parallel, adapts one global speed
 * from their sums, and moves every node. The previous epoch's forces live in forces_old through a
 * buffer swap, and both the swing and the move factor read them.
 */
#include "embed/fa2_optimiser.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/fault.h"
#include "core/format.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/stage_clock.h"
#include "core/text.h"
#include "embed/bh_tree.h"

namespace quorvex::embed {

// Matching is case-insensitive over four spellings.
bool parse_fa2_approximation(const std::string& name) {
    const std::string t = core::ascii_lower(name);
    return t == "bh" || t == "barnes hut" || t == "barnes_hut" || t == "barnes-hut";
}

template <class T>
std::vector<T> fa2_node_masses(const graph::AdjacencyLists<T>& adjacency) {
    std::vector<T> masses(adjacency.size());
    // Mass is degree plus one; for example three neighbours give mass 4.
    for (std::size_t i = 0; i < adjacency.size(); ++i) masses[i] = static_cast<T>(adjacency[i].size() + 1);
    return masses;
}

namespace {

// Grain size shared by the per-node parallel loops.
constexpr std::size_t kNodeGrain = 256;

std::string fixed3(double x) {
    // 512 bytes hold any double printed with three decimals, the longest being near 310
    // characters.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.3f", x);
    return buf;
}

// The first setting outside its range, in the order the loop checks them.
template <class T>
std::optional<core::EmbeddingError> check_fa2_params(const Fa2Params<T>& p) {
    const auto bad = [](const char* name, T value, const char* reason) {
        return core::EmbeddingError::fa2_invalid_parameter(name, static_cast<double>(value), reason);
    };
    // The negated comparisons reject NaN as well as out-of-range values.
    if (!(p.scaling_ratio > T(0))) return bad("scaling_ratio", p.scaling_ratio, "must be > 0");
    if (!(p.jitter_tolerance > T(0))) return bad("jitter_tolerance", p.jitter_tolerance, "must be > 0");
    if (!(p.gravity >= T(0))) return bad("gravity", p.gravity, "must be >= 0");
    if (!(p.theta >= T(0))) return bad("theta", p.theta, "must be >= 0");
    if (!(p.edge_weight_influence >= T(0)))
        return bad("edge_weight_influence", p.edge_weight_influence, "must be >= 0");
    return std::nullopt;
}

// Repulsion sum S = sum over bodies of v M / |v|^2 for the query point p.
template <class T>
void repulsion_sum(const BhTree<T>& tree, T px, T py, T open_factor, std::vector<std::uint32_t>& stack, T& sx,
                   T& sy) {
    sx = T(0);
    sy = T(0);
    // An empty tree gives a zero sum.
    if (tree.nodes.empty()) return;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
        const std::uint32_t idx = stack.back();
        stack.pop_back();
        const auto& node = tree.nodes[idx];
        const T vx = px - node.com_x;
        const T vy = py - node.com_y;
        const T d2 = vx * vx + vy * vy;
        // An internal node is opened when its squared cell width is at least open_factor times d2.
        // For example, theta 1.2 gives open_factor 0.18, so a cell of squared width 1 at d2 = 5 is
        // opened because 1 >= 0.9.
        if (node.first_child != -1) {
            if (tree.cell_width2[node.level] >= open_factor * d2) {
                const auto first = static_cast<std::uint32_t>(node.first_child);
                for (std::uint32_t c = 0; c < node.n_children; ++c) stack.push_back(first + c);
                continue;
            }
        } else if (d2 <= T(1e-12)) {
            continue;
        }
        // The contribution is v times mass / |v|^2, so its magnitude is mass / |v|.
        const T f = node.mass / d2;
        sx += vx * f;
        sy += vy * f;
    }
}

}  // namespace

template <class T>
core::Result<std::vector<std::vector<T>>, core::EmbeddingError> optimise_forceatlas2(
    std::vector<std::vector<T>> layout, graph::CooMatrix<T> graph, const Fa2Params<T>& params, unsigned verbose) {
    using core::EmbeddingError;
    const bool talk = verbose == 1 || verbose == 2;

    const std::string approximation = "barnes_hut";
    if (!parse_fa2_approximation(approximation))
        core::log_line("Unrecognised ForceAtlas2 approximation provided: " + approximation +
                       ". Default to Barnes-Hut.");
    const core::StageClock clock;
    if (talk)
        core::log_line("Optimising via Barnes-Hut ForceAtlas2 (" + std::to_string(params.n_epochs) + " epochs)...");

    const std::size_t n = layout.size();
    // Checks run in this order: empty layout, dimension of the first row, every row, graph size,
    // then the settings.
    if (n == 0) return core::make_err(EmbeddingError::of(EmbeddingError::Kind::EmptyData));
    if (layout[0].size() != 2) return core::make_err(EmbeddingError::tsne_dim_unsupported(layout[0].size()));
    for (const auto& row : layout) QV_CHECK(row.size() == 2, "every layout row must hold 2 coordinates");
    if (graph.n != n) return core::make_err(EmbeddingError::fa2_size_mismatch(graph.n, n));
    if (auto bad = check_fa2_params(params)) return core::make_err(std::move(*bad));

    // Only triplets present in both rows and cols are checked; an endpoint out of range is
    // reported as an asymmetric edge.
    const std::size_t n_triplets = std::min(graph.rows.size(), graph.cols.size());
    for (std::size_t e = 0; e < n_triplets; ++e)
        if (graph.rows[e] >= n || graph.cols[e] >= n)
            return core::make_err(EmbeddingError::fa2_asymmetric_edge(graph.rows[e], graph.cols[e]));
    // Negative or non-finite weights would turn the whole layout into NaN.
    for (std::size_t e = 0; e < std::min(n_triplets, graph.values.size()); ++e) {
        const T w = graph.values[e];
        if (!(std::isfinite(w) && w >= T(0)))
            return core::make_err(
                EmbeddingError::fa2_invalid_parameter("weight", static_cast<double>(w), "must be finite and >= 0"));
    }

    graph::CooMatrix<T> trimmed;
    const graph::CooMatrix<T>* g = &graph;
    // When the three arrays differ in length, only their common prefix is copied; otherwise the
    // graph is used as is.
    if (graph.rows.size() != n_triplets || graph.cols.size() != n_triplets || graph.values.size() != n_triplets) {
        const std::size_t m = std::min(n_triplets, graph.values.size());
        trimmed.n = n;
        trimmed.rows.assign(graph.rows.begin(), graph.rows.begin() + static_cast<std::ptrdiff_t>(m));
        trimmed.cols.assign(graph.cols.begin(), graph.cols.begin() + static_cast<std::ptrdiff_t>(m));
        trimmed.values.assign(graph.values.begin(), graph.values.begin() + static_cast<std::ptrdiff_t>(m));
        g = &trimmed;
    }
    // Both COO matrices are cleared once the lists exist, releasing their storage.
    graph::AdjacencyLists<T> adjacency = graph::coo_to_adjacency(*g);
    trimmed = graph::CooMatrix<T>{};
    graph = graph::CooMatrix<T>{};

    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            auto& list = adjacency[i];
            // Self loops are dropped, then entries are sorted by neighbour and then by weight,
            // which the binary search below relies on.
            list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.first == i; }),
                       list.end());
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first < b.first;
                return a.second < b.second;
            });
        },
        kNodeGrain);

    // Symmetry: every entry (j, w) of node i needs an entry for i at node j
    // with the same weight; the reported edge is the first failing one in
    // node order, whatever the thread count.
    std::vector<std::size_t> failing(n, SIZE_MAX);
    core::parallel_for(
        0, n,
        [&](std::size_t i) {
            for (const auto& [j, w] : adjacency[i]) {
                const auto& other = adjacency[j];
                // upper_bound followed by one step back finds the last entry for i. With duplicate
                // entries, only that one (the highest weight) is compared; for example j holding
                // (i, 0.2) and (i, 0.5) is compared against 0.5.
                auto it = std::upper_bound(other.begin(), other.end(), i,
                                           [](std::size_t v, const auto& e) { return v < e.first; });
                bool ok = false;
                if (it != other.begin()) {
                    --it;
                    ok = it->first == i && it->second == w;
                }
                if (!ok) {
                    // Each node stores only its first failing neighbour, and the serial loop below
                    // reports the lowest such node.
                    failing[i] = j;
                    return;
                }
            }
        },
        kNodeGrain);
    for (std::size_t i = 0; i < n; ++i)
        if (failing[i] != SIZE_MAX) return core::make_err(EmbeddingError::fa2_asymmetric_edge(i, failing[i]));

    if (params.edge_weight_influence != T(1)) {
        const T power = params.edge_weight_influence;
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                // Each weight is raised to the influence; for example 0.25 with influence 0.5
                // becomes 0.5, and influence 0 makes every weight 1.
                for (auto& e : adjacency[i]) e.second = std::pow(e.second, power);
            },
            kNodeGrain);
    }

    // Masses are taken after self loops were removed, so a loop does not add to a node's degree.
    const std::vector<T> masses = fa2_node_masses(adjacency);
    T attraction_coef = T(1);
    if (params.dissuade_hubs) {
        double total = 0.0;
        for (const T m : masses) total += static_cast<double>(m);
        // With hub dissuasion the coefficient is the mean mass; masses 2, 3 and 4 give 3.
        attraction_coef = static_cast<T>(total / static_cast<double>(n));
    }

    // For example n = 10000 gives est = 5 and min_jt near 2.236.
    const double est = 0.05 * std::sqrt(static_cast<double>(n));
    const double min_jt = std::sqrt(est);
    const double n_squared = static_cast<double>(n) * static_cast<double>(n);
    const double jitter = static_cast<double>(params.jitter_tolerance);

    std::vector<T> positions(2 * n, T(0));
    std::vector<T> forces(2 * n, T(0));
    std::vector<T> forces_old(2 * n, T(0));
    std::vector<double> swing_node(n, 0.0), traction_node(n, 0.0);
    BhTree<T> tree = bh_tree_new<T>(std::nullopt);
    double speed = 1.0;
    double efficiency = 1.0;
    const T theta = params.theta;
    // For example theta 1 gives an open factor of 0.125.
    const T open_factor = T(0.125) * theta * theta;
    const T s = params.scaling_ratio;
    const T gravity = params.gravity;

    // Two parallel loops per epoch (besides the tree): the forces with each
    // node's swing and traction, then the moves with the copy of the
    // positions for the next epoch.
    for (std::size_t i = 0; i < n; ++i) {
        positions[2 * i] = layout[i][0];
        positions[2 * i + 1] = layout[i][1];
    }
    for (std::size_t epoch = 0; epoch < params.n_epochs; ++epoch) {
        build_bh_tree(tree, positions, &masses);

        core::parallel_chunks(n, kNodeGrain, [&](std::size_t, std::size_t lo, std::size_t hi) {
            // The stack is thread-local, so its storage is reused across chunks and epochs.
            thread_local std::vector<std::uint32_t> stack;
            for (std::size_t i = lo; i < hi; ++i) {
                const T px = positions[2 * i];
                const T py = positions[2 * i + 1];
                const T mi = masses[i];
                T sx, sy;
                repulsion_sum(tree, px, py, open_factor, stack, sx, sy);
                T fx = s * mi * sx;
                T fy = s * mi * sy;
                if (params.strong_gravity) {
                    // Strong gravity grows linearly with distance from the origin; ordinary
                    // gravity has constant magnitude gravity times mass and is skipped at the
                    // origin.
                    fx -= s * mi * gravity * px;
                    fy -= s * mi * gravity * py;
                } else {
                    const T r2 = px * px + py * py;
                    if (r2 > T(0)) {
                        const T r = std::sqrt(r2);
                        fx -= gravity * mi * px / r;
                        fy -= gravity * mi * py / r;
                    }
                }
                T ax = T(0), ay = T(0);
                for (const auto& [j, w] : adjacency[i]) {
                    const T dx = px - positions[2 * j];
                    const T dy = py - positions[2 * j + 1];
                    T wp = w;
                    if (params.lin_log) {
                        const T d = std::sqrt(dx * dx + dy * dy);
                        // Under lin-log the attraction's magnitude becomes w log(1 + d);
                        // coincident nodes pull with zero.
                        wp = d == T(0) ? T(0) : w * std::log1p(d) / d;
                    }
                    ax += wp * dx;
                    ay += wp * dy;
                }
                // With hub dissuasion each node's attraction is divided by its own mass.
                const T coef = params.dissuade_hubs ? attraction_coef / mi : attraction_coef;
                forces[2 * i] = fx - coef * ax;
                forces[2 * i + 1] = fy - coef * ay;
                const double fxd = static_cast<double>(forces[2 * i]);
                const double fyd = static_cast<double>(forces[2 * i + 1]);
                const double ox = static_cast<double>(forces_old[2 * i]);
                const double oy = static_cast<double>(forces_old[2 * i + 1]);
                const double m = static_cast<double>(mi);
                // Swing is mass times |old - new| and traction mass times |old + new| / 2. In the
                // first epoch the old forces are zero, so a node's traction is half its swing.
                swing_node[i] = m * std::sqrt((ox - fxd) * (ox - fxd) + (oy - fyd) * (oy - fyd));
                traction_node[i] = m * std::sqrt((ox + fxd) * (ox + fxd) + (oy + fyd) * (oy + fyd)) / 2.0;
            }
        });
        double swing = 0.0, traction = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            swing += swing_node[i];
            traction += traction_node[i];
        }

        // A zero total swing leaves the speed and efficiency unchanged.
        if (swing != 0.0) {
            double jt = jitter * min_jt;
            if (traction > 0.0) {
                // The tolerance is jitter times max(min_jt, min(10, est traction / n^2)).
                jt = jitter * std::fmax(min_jt, std::fmin(10.0, est * traction / n_squared));
                // A swing over twice the traction halves efficiency, which is only cut while above
                // 0.05, and raises the tolerance to at least the jitter setting.
                if (swing / traction > 2.0) {
                    if (efficiency > 0.05) efficiency *= 0.5;
                    jt = std::fmax(jt, jitter);
                }
            }
            const double target = jt * efficiency * traction / swing;
            if (swing > jt * traction) {
                if (efficiency > 0.05) efficiency *= 0.7;
            } else if (speed < 1000.0) {
                efficiency *= 1.3;
            }
            // Speed rises by at most half of itself per epoch but can fall to the target at once;
            // from speed 1, a target of 5 gives 1.5 and a target of 0.2 gives 0.2.
            speed = speed + std::fmin(target - speed, 0.5 * speed);
        }

        const T speed_t = static_cast<T>(speed);
        core::parallel_for(
            0, n,
            [&](std::size_t i) {
                const T fx = forces[2 * i], fy = forces[2 * i + 1];
                const T dx = fx - forces_old[2 * i], dy = fy - forces_old[2 * i + 1];
                // Nodes whose force changed a lot move less; for example speed 1, mass 4 and a
                // change of 4 give 1 / (1 + 4) = 0.2.
                const T factor = speed_t / (T(1) + std::sqrt(speed_t * masses[i] * std::sqrt(dx * dx + dy * dy)));
                layout[i][0] += factor * fx;
                layout[i][1] += factor * fy;
                // Each iteration writes only node i, and positions are kept equal to the layout
                // for the next epoch's tree.
                positions[2 * i] = layout[i][0];
                positions[2 * i + 1] = layout[i][1];
            },
            4096);

        // Logs epoch 0, every fiftieth epoch and the last; DBL_MIN keeps the ratio finite when
        // traction is zero.
        if (talk && (epoch % 50 == 0 || epoch + 1 == params.n_epochs))
            core::log_line(" Epoch " + std::to_string(epoch) + "/" + std::to_string(params.n_epochs) +
                           " | speed = " + core::format_scientific(speed, 3) +
                           " | swing / traction = " + fixed3(swing / std::fmax(traction, DBL_MIN)));
        // After the swap this epoch's forces are the old ones, and the next force loop overwrites
        // every entry of forces.
        std::swap(forces, forces_old);
    }
    if (talk) core::log_line("Optimisation complete in " + clock.elapsed() + ".");

    // The result is returned as an x column and a y column of n values each.
    std::vector<std::vector<T>> columns(2, std::vector<T>(n));
    for (std::size_t i = 0; i < n; ++i) {
        columns[0][i] = layout[i][0];
        columns[1][i] = layout[i][1];
    }
    return columns;
}

// The templates are defined only in this file, so float and double are the only types these
// functions can be used with.
#define QUORVEX_FA2_INSTANCE(T)                                                                              \
    template std::vector<T> fa2_node_masses<T>(const graph::AdjacencyLists<T>&);                              \
    template core::Result<std::vector<std::vector<T>>, core::EmbeddingError> optimise_forceatlas2<T>(          \
        std::vector<std::vector<T>>, graph::CooMatrix<T>, const Fa2Params<T>&, unsigned);
QUORVEX_FA2_INSTANCE(float)
QUORVEX_FA2_INSTANCE(double)
#undef QUORVEX_FA2_INSTANCE

}  // namespace quorvex::embed
