/*
 * Builds the starting layout of a graph embedding from its connected components. Components are
 * found by breadth-first search over rows; a graph of at most one component is laid out by its
 * spectral embedding, while several components each get a meta point, and every large component is
 * embedded from its own sub-graph and shrunk around that point. Small components are scattered
 * uniformly around their meta point instead. Both paths end by centring the columns and scaling
 * the largest absolute coordinate to `range`. Randomness comes from ChaCha12 streams seeded with
 * seed, seed + c for component c, and seed + 9999 for the jitter.
 */
#include "embed/spectral_init.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "core/fault.h"
#include "core/normal.h"
#include "core/parallel.h"
#include "core/random.h"
#include "embed/spectral_embedding.h"
#include "graph/entry_walk.h"

namespace quorvex::embed {

namespace {

// Components of at most this many vertices are solved side by side on the
// pool; each holds at most 130 basis vectors (34 MiB at this size).
constexpr std::size_t kSideBySideComponent = 32768;

// Largest absolute coordinate over all rows; an empty layout or one of only zeros gives 0, which
// callers treat, like anything at or below 1e-8, as nothing to scale by.
template <class T>
T max_abs(const Layout<T>& rows) {
    T m = T(0);
    for (const auto& row : rows)
        for (const T v : row)
            if (std::fabs(v) > m) m = std::fabs(v);  // NaN does not count
    return m;
}

template <class T>
void centre_columns(Layout<T>& rows, std::size_t n_dim) {
    // An empty layout returns here, so the mean never divides by a count of zero.
    if (rows.empty()) return;
    const T count = static_cast<T>(rows.size());
    for (std::size_t d = 0; d < n_dim; ++d) {
        // Starting at -0.0 rather than +0.0 keeps a column of only -0.0 values at -0.0, because
        // -0.0 + -0.0 is -0.0 while +0.0 + -0.0 is +0.0.
        T sum = T(-0.0);
        for (const auto& row : rows) sum += row[d];
        const T mean = sum / count;
        for (auto& row : rows) row[d] -= mean;
    }
}

template <class T>
void scale_to_range(Layout<T>& rows, T range) {
    const T m = max_abs(rows);
    // A layout whose largest magnitude is at most 1e-8 is left unscaled, so no huge factor blows
    // up rounding noise; for example, m = 2.5 with range 10 gives f = 4.
    if (!(m > T(1e-8))) return;
    const T f = range / m;
    for (auto& row : rows)
        for (T& v : row) v *= f;
}

// Distance over the first n_dim coordinates only; a NaN coordinate makes the result NaN, which
// then loses every `dj > best` comparison in the callers.
template <class T>
T euclidean(const std::vector<T>& x, const std::vector<T>& y, std::size_t n_dim) {
    T s = T(0);
    for (std::size_t d = 0; d < n_dim; ++d) {
        const T diff = x[d] - y[d];
        s += diff * diff;
    }
    return std::sqrt(s);
}

// Meta points from the spectral embedding of the complete graph of the
// component centroids, weighted exp(-D2 / D2max).
template <class T>
core::Result<Layout<T>, core::EmbeddingError> centroid_meta_layout(const Components& comps,
                                                                    const core::DenseMatrix<T>& data,
                                                                    std::size_t n_dim, std::uint64_t seed) {
    const std::size_t n_comp = comps.members.size();
    const std::size_t p = data.ncol();
    // Row-major n_comp by p table; each row is the mean of the data rows of one component's
    // members, and every component has at least its starting vertex, so mem.size() is never zero.
    std::vector<T> centroids(n_comp * p, T(0));
    for (std::size_t c = 0; c < n_comp; ++c) {
        const auto& mem = comps.members[c];
        const T inv = T(1) / static_cast<T>(mem.size());
        for (std::size_t f = 0; f < p; ++f) {
            T s = T(0);
            for (const std::size_t v : mem) s += data(v, f);
            centroids[c * p + f] = s * inv;
        }
    }
    // Full matrix of squared centroid distances for every ordered pair with a zero diagonal; each
    // task writes only row i, so the parallel writes never overlap.
    std::vector<T> d2(n_comp * n_comp, T(0));
    core::parallel_for(
        0, n_comp,
        [&](std::size_t i) {
            for (std::size_t j = 0; j < n_comp; ++j) {
                if (j == i) continue;
                T s = T(0);
                for (std::size_t f = 0; f < p; ++f) {
                    const T diff = centroids[i * p + f] - centroids[j * p + f];
                    s += diff * diff;
                }
                d2[i * n_comp + j] = s;
            }
        },
        16);
    // The matrix is symmetric, so the upper triangle is enough to find the largest squared
    // distance.
    T d2max = T(0);
    for (std::size_t i = 0; i < n_comp; ++i)
        for (std::size_t j = i + 1; j < n_comp; ++j)
            if (d2[i * n_comp + j] > d2max) d2max = d2[i * n_comp + j];

    graph::CooMatrix<T> cg;
    cg.n = n_comp;
    // Both directions of every pair are stored, giving n_comp (n_comp - 1) entries; for example, 5
    // components give 20 entries.
    const std::size_t m = n_comp * (n_comp - 1);
    cg.rows.reserve(m);
    cg.cols.reserve(m);
    cg.values.reserve(m);
    // When all centroids coincide (d2max at most 1e-12), the weights use the raw squared distance,
    // exp(-dd), so nothing divides by a near-zero maximum. Otherwise dd = d2max gives exp(-1),
    // about 0.368, and dd = 0 gives 1.
    const bool spread = d2max > T(1e-12);
    for (std::size_t i = 0; i < n_comp; ++i)
        for (std::size_t j = 0; j < n_comp; ++j) {
            if (j == i) continue;
            const T dd = d2[i * n_comp + j];
            T w;
            // In float, the scaled distance is formed in float, the exponential is taken in double
            // and the result is rounded back to float.
            if constexpr (std::is_same_v<T, float>) {
                const float prod = dd * (spread ? 1.0f / d2max : 1.0f);
                w = static_cast<float>(std::exp(-static_cast<double>(prod)));
            } else {
                w = std::exp(dd * (spread ? -1.0 / d2max : -1.0));
            }
            cg.rows.push_back(i);
            cg.cols.push_back(j);
            cg.values.push_back(w);
        }
    return spectral_embedding(cg, n_dim, seed);
}

}  // namespace

template <class T>
Layout<T> orthogonal_component_layout(std::size_t n_comp, std::size_t n_dim) {
    Layout<T> out(n_comp, std::vector<T>(n_dim, T(0)));
    // h = ceil(n_comp / 2). For example, with n_comp = 5 and n_dim = 2, h = 3: rows 0 and 1 are
    // +e0 and +e1, row 2 stays at the origin, and rows 3 and 4 are -e0 and -e1.
    const std::size_t h = n_comp - n_comp / 2;
    for (std::size_t i = 0; i < n_comp; ++i) {
        if (i < h) {
            if (i < n_dim) out[i][i] = T(1);
        } else if (i - h < n_dim) {
            out[i][i - h] = T(-1);
        }
    }
    return out;
}

namespace {

// Breadth-first search over rows: the neighbours of u are
// targets[offsets[u] .. offsets[u + 1]).
template <class Target>
Components components_of_rows(std::size_t n, const std::size_t* offsets, const Target* targets) {
    // A vertex is marked with its component when it is enqueued, so it enters the queue only once.
    // Its position_in_component is its index in members, set when it is dequeued. The queue vector
    // is reused across components and read through a moving head index.
    constexpr std::size_t kUnassigned = std::numeric_limits<std::size_t>::max();
    Components out;
    out.component_of.assign(n, kUnassigned);
    out.position_in_component.assign(n, 0);
    std::vector<std::size_t> queue;
    queue.reserve(n);
    for (std::size_t v = 0; v < n; ++v) {
        if (out.component_of[v] != kUnassigned) continue;
        const std::size_t c = out.members.size();
        out.members.emplace_back();
        auto& mem = out.members.back();
        queue.clear();
        out.component_of[v] = c;
        queue.push_back(v);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::size_t u = queue[head];
            out.position_in_component[u] = mem.size();
            mem.push_back(u);
            for (std::size_t p = offsets[u]; p < offsets[u + 1]; ++p) {
                const std::size_t w = targets[p];
                if (out.component_of[w] != kUnassigned) continue;
                out.component_of[w] = c;
                queue.push_back(w);
            }
        }
    }
    return out;
}

}  // namespace

template <class T>
Components connected_components(const graph::CooMatrix<T>& graph) {
    const std::size_t n = graph.n;
    const std::size_t m = graph.rows.size();
    graph::check_entries(graph, "components");
    std::vector<std::size_t> offsets(n + 1, 0);
    // This is a counting sort of the triplets by row. For example, rows [1, 0, 1] with n = 2 give
    // the counts [0, 1, 2], and the prefix sums then turn them into offsets [0, 1, 3].
    for (std::size_t k = 0; k < m; ++k) ++offsets[graph.rows[k] + 1];
    for (std::size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
    std::vector<std::size_t> targets(m);
    {
        // The cursors start at each row's offset, so within a row the targets keep the order of
        // the triplets.
        std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
        for (std::size_t k = 0; k < m; ++k) targets[cursor[graph.rows[k]]++] = graph.cols[k];
    }
    return components_of_rows(n, offsets.data(), targets.data());
}

template <class T>
Components connected_components(const graph::CompactRows<T>& graph) {
    graph::check_entries(graph, "components");
    // Compact rows already hold offsets and column targets, so the search reads them in place
    // without building anything.
    return components_of_rows(graph.n_rows(), graph.offsets.data(), graph.cols.data());
}

template <class T>
std::vector<T> component_scales(const Layout<T>& meta, std::size_t n_dim) {
    const std::size_t n = meta.size();
    std::vector<T> out(n, T(0));
    // With no points or no dimensions every scale stays 0; a single point also gets 0, as its only
    // distance is to itself.
    if (n == 0 || n_dim == 0) return out;
    bool finite = true;
    for (const auto& row : meta)
        for (std::size_t d = 0; d < n_dim; ++d) finite = finite && std::isfinite(row[d]);

    // Non-finite coordinates would make the radii and the pruning bound unreliable, and 64 or
    // fewer points are cheap enough, so these cases compare every pair.
    if (!finite || n <= 64) {
        core::parallel_for(
            0, n,
            [&](std::size_t c) {
                T best = T(0);
                for (std::size_t j = 0; j < n; ++j) {
                    const T dj = euclidean(meta[c], meta[j], n_dim);
                    if (dj > best) best = dj;
                }
                out[c] = T(0.5) * best;
            },
            16);
        return out;
    }

    // Every distance |c - j| is at most |c - o| + |j - o| for the centre o:
    // scan the points by decreasing |j - o| and stop once that bound (with a
    // margin far above the rounding of the distances) cannot beat the best.
    std::vector<double> centre(n_dim, 0.0);
    for (const auto& row : meta)
        for (std::size_t d = 0; d < n_dim; ++d) centre[d] += static_cast<double>(row[d]);
    // The centre is the mean of the meta points in double, and the radii are measured from it.
    for (double& v : centre) v /= static_cast<double>(n);
    auto radius = [&](std::size_t i) {
        double s = 0.0;
        for (std::size_t d = 0; d < n_dim; ++d) {
            const double diff = static_cast<double>(meta[i][d]) - centre[d];
            s += diff * diff;
        }
        return std::sqrt(s);
    };
    std::vector<double> r(n);
    core::parallel_for(0, n, [&](std::size_t i) { r[i] = radius(i); }, 1024);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Points are sorted by decreasing radius, with ties broken by index, so every task scans the
    // same order.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return r[a] > r[b] || (r[a] == r[b] && a < b); });
    core::parallel_for(
        0, n,
        [&](std::size_t c) {
            T best = T(0);
            for (const std::size_t j : order) {
                // Later points have radii no larger than r[j], so once this bound is below best no
                // later pair can beat it. For example, r[c] = 1, r[j] = 0.4 and best = 1.5 stop
                // the scan. While best is 0 the bound never triggers a stop.
                if ((r[c] + r[j]) * (1.0 + 1e-5) < static_cast<double>(best)) break;
                const T dj = euclidean(meta[c], meta[j], n_dim);
                if (dj > best) best = dj;
            }
            out[c] = T(0.5) * best;
        },
        16);
    return out;
}

template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> single_component_layout(const Graph& graph, std::size_t n_dim,
                                                                       std::uint64_t seed, T range) {
    // An eigensolver error is returned unchanged.
    auto emb = spectral_embedding(graph, n_dim, seed);
    if (!emb) return emb;
    Layout<T> rows = std::move(emb).value();
    if (n_dim > 0) centre_columns(rows, n_dim);
    scale_to_range(rows, range);
    // The jitter is added after scaling, so its size of 1e-4 is absolute; the largest coordinate
    // can therefore exceed `range` by that amount.
    core::ChaCha12 rng(seed + 9999);
    for (auto& row : rows)
        for (T& v : row) v += T(1e-4) * static_cast<T>(core::standard_normal(rng));
    return rows;
}

template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> multi_component_layout(const Graph& graph, const Components& comps,
                                                                      const core::DenseMatrix<T>* data,
                                                                      std::size_t n_dim, std::uint64_t seed, T range) {
    const std::size_t n = graph::vertex_count(graph);
    const std::size_t n_comp = comps.members.size();
    Layout<T> out(n, std::vector<T>(n_dim, T(0)));
    core::ChaCha12 placement(seed);

    Layout<T> meta;
    // Up to 2 n_dim components fit on distinct signed axes. Centroid layouts are used only up to
    // 2000 components, since their complete graph holds n_comp (n_comp - 1) entries; beyond that,
    // meta points are uniform in [-1, 1).
    if (n_comp <= 2 * n_dim || data == nullptr) {
        meta = orthogonal_component_layout<T>(n_comp, n_dim);
    } else if (n_comp <= 2000) {
        QV_CHECK(data->nrow() >= n, "spectral layout: the data has fewer rows than the graph");
        auto r = centroid_meta_layout(comps, *data, n_dim, seed);
        if (!r) return r;
        meta = std::move(r).value();
    } else {
        core::ChaCha12 meta_rng(seed);
        meta.assign(n_comp, std::vector<T>(n_dim));
        for (auto& row : meta)
            for (T& v : row) v = static_cast<T>(uniform_unit(meta_rng));
    }
    // If every meta coordinate is at most 1e-8 in size, the axis layout replaces it. The division
    // below then makes the largest absolute meta coordinate 1.
    if (meta.empty() || !(max_abs(meta) > T(1e-8))) meta = orthogonal_component_layout<T>(n_comp, n_dim);
    const T mx = max_abs(meta);
    if (mx > T(1e-8))
        for (auto& row : meta)
            for (T& v : row) v /= mx;

    // Sub-graphs as compact rows, in two linear passes and without a second
    // copy, only when some component is large enough for its own spectral
    // layout. Every row keeps the graph's storage order.
    std::vector<graph::CompactRows<T>> subs;
    bool any_large = false;
    // The threshold 2 n_dim must match the one in the placement loop, because sub-graphs are
    // needed exactly for the components solved spectrally.
    for (const auto& mem : comps.members) any_large = any_large || mem.size() >= 2 * n_dim;
    if (any_large) {
        // entries of every vertex inside its component, then the cursor of
        // its row in its sub-graph
        std::vector<std::size_t> at(n, 0);
        // The first pass counts, for each vertex, the entries whose endpoints share its component;
        // entries that cross components are dropped from every sub-graph.
        graph::for_each_entry(graph, [&](std::size_t i, std::size_t j, T) {
            if (comps.component_of[i] == comps.component_of[j]) ++at[i];
        });
        subs.resize(n_comp);
        for (std::size_t c = 0; c < n_comp; ++c) {
            const auto& mem = comps.members[c];
            QV_CHECK(mem.size() <= 0xFFFFFFFFull, "spectral layout: too many points for 32-bit indices");
            auto& s = subs[c];
            s.offsets.assign(mem.size() + 1, 0);
            for (std::size_t k = 0; k < mem.size(); ++k) s.offsets[k + 1] = s.offsets[k] + at[mem[k]];
            s.cols.resize(s.offsets.back());
            s.values.resize(s.offsets.back());
            // From here on, `at` is each vertex's write cursor, starting at the offset of its row;
            // vertex k of the sub-graph is members[c][k].
            for (std::size_t k = 0; k < mem.size(); ++k) at[mem[k]] = s.offsets[k];
        }
        graph::for_each_entry(graph, [&](std::size_t i, std::size_t j, T w) {
            const std::size_t c = comps.component_of[i];
            if (c != comps.component_of[j]) return;
            auto& s = subs[c];
            const std::size_t pos = at[i]++;
            // The column becomes the target's position within its component, which is why each
            // component must fit in 32-bit indices.
            s.cols[pos] = static_cast<std::uint32_t>(comps.position_in_component[j]);
            s.values[pos] = w;
        });
    }

    // The spectral layouts of the components. Each solve runs the same
    // arithmetic in the same order wherever it runs, so solving the small
    // components side by side on the pool (their products are too short to
    // keep the pool busy one at a time) gives the bits of solving them in
    // turn. Large ones run in turn, each with its own parallel products,
    // which keeps the solver's memory to one large basis at a time.
    using LocalResult = core::Result<Layout<T>, core::EmbeddingError>;
    std::vector<std::optional<LocalResult>> locals(n_comp);
    auto solve = [&](std::size_t c) {
        // The sub-graph is moved into the solver, which frees it once its operator is built; the
        // reset afterwards leaves an empty object behind for certain. Component c uses seed + c,
        // so its result does not depend on which thread runs it.
        locals[c].emplace(spectral_embedding(std::move(subs[c]), n_dim, seed + static_cast<std::uint64_t>(c)));
        subs[c] = graph::CompactRows<T>{};
    };
    std::vector<std::size_t> side_by_side;
    for (std::size_t c = 0; c < n_comp; ++c) {
        const std::size_t size = comps.members[c].size();
        // Components above kSideBySideComponent are left out here and solved one at a time in the
        // loop below.
        if (size >= 2 * n_dim && size <= kSideBySideComponent) side_by_side.push_back(c);
    }
    core::parallel_for(0, side_by_side.size(), [&](std::size_t i) { solve(side_by_side[i]); });

    // A component's scale is half the largest distance from its meta point to any other meta
    // point.
    const std::vector<T> scales = component_scales(meta, n_dim);
    for (std::size_t c = 0; c < n_comp; ++c) {
        const auto& mem = comps.members[c];
        const T scale = scales[c];
        // Small components are not solved. Each vertex is drawn uniformly within plus or minus the
        // scale of its meta point from the single placement stream, in component order and then
        // member order, so this loop must stay sequential for the layout to be reproducible.
        if (mem.size() < 2 * n_dim) {
            for (const std::size_t v : mem)
                for (std::size_t d = 0; d < n_dim; ++d)
                    out[v][d] = meta[c][d] + scale * static_cast<T>(uniform_unit(placement));
            continue;
        }
        if (!locals[c]) solve(c);
        LocalResult& local = *locals[c];
        // The first failing component, in index order, ends the whole layout with its error.
        if (!local) return std::move(local);
        const Layout<T> lr = std::move(local).value();
        // Releasing the local result right away keeps only one component's layout in memory beyond
        // `out`.
        locals[c].reset();
        const T lx = max_abs(lr);
        // The local layout is scaled so its largest absolute coordinate equals the scale, then
        // shifted to the meta point; for example, scale 0.7 and lx 0.05 give a factor of 14.
        const T factor = lx > T(1e-8) ? scale / lx : T(1);
        for (std::size_t k = 0; k < mem.size(); ++k)
            for (std::size_t d = 0; d < n_dim; ++d) out[mem[k]][d] = lr[k][d] * factor + meta[c][d];
    }
    if (n_dim > 0) centre_columns(out, n_dim);
    scale_to_range(out, range);
    return out;
}

template <class T, class Graph>
core::Result<Layout<T>, core::EmbeddingError> spectral_init(const Graph& graph, std::size_t n_dim, std::uint64_t seed,
                                                             T range, const core::DenseMatrix<T>* data) {
    const Components comps = connected_components(graph);
    // Zero or one component takes the single path; the data matrix is used only by the
    // multi-component path.
    if (comps.members.size() <= 1) return single_component_layout(graph, n_dim, seed, range);
    return multi_component_layout(graph, comps, data, n_dim, seed, range);
}

// These macros instantiate every exported template for one value type with both graph types, the
// triplet form and the compact rows.
#define QV_INSTANTIATE_GRAPH(T, G)                                                                               \
    template Components connected_components<T>(const G&);                                                      \
    template core::Result<Layout<T>, core::EmbeddingError> single_component_layout<T, G>(const G&, std::size_t,  \
                                                                                         std::uint64_t, T);      \
    template core::Result<Layout<T>, core::EmbeddingError> multi_component_layout<T, G>(                         \
        const G&, const Components&, const core::DenseMatrix<T>*, std::size_t, std::uint64_t, T);                \
    template core::Result<Layout<T>, core::EmbeddingError> spectral_init<T, G>(const G&, std::size_t,            \
                                                                               std::uint64_t, T,                 \
                                                                               const core::DenseMatrix<T>*);
#define QV_INSTANTIATE(T)                                                                \
    template Layout<T> orthogonal_component_layout<T>(std::size_t, std::size_t);         \
    template std::vector<T> component_scales<T>(const Layout<T>&, std::size_t);          \
    QV_INSTANTIATE_GRAPH(T, graph::CooMatrix<T>)                                         \
    QV_INSTANTIATE_GRAPH(T, graph::CompactRows<T>)
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE
#undef QV_INSTANTIATE_GRAPH

}  // namespace quorvex::embed
