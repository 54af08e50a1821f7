#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/dense_matrix.h"
#include "core/parallel.h"
#include "core/random.h"
#include "embed/spectral_embedding.h"
#include "embed/spectral_init.h"
#include "graph/compact_rows.h"

using namespace quorvex;
using graph::CooMatrix;

namespace {

const core::DenseMatrix<double>* const kNoData = nullptr;

template <class T>
void add_edge(CooMatrix<T>& g, std::size_t i, std::size_t j, T w) {
    g.rows.push_back(i);
    g.cols.push_back(j);
    g.values.push_back(w);
    g.rows.push_back(j);
    g.cols.push_back(i);
    g.values.push_back(w);
}

// `count` cliques-with-a-ring of `size` vertices each, vertices numbered
// component by component; weights vary a little so no two are equal.
template <class T>
CooMatrix<T> blocks(std::size_t count, std::size_t size) {
    CooMatrix<T> g;
    g.n = count * size;
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t v = c * size + i;
            add_edge<T>(g, v, c * size + (i + 1) % size, T(1));
            add_edge<T>(g, v, c * size + (i + 3) % size, T(0.25) + T(0.5) * static_cast<T>(i % 4) / T(4));
        }
    return g;
}

std::vector<double> column_means(const embed::Layout<double>& y, std::size_t lo, std::size_t hi) {
    std::vector<double> m(y[0].size(), 0.0);
    for (std::size_t i = lo; i < hi; ++i)
        for (std::size_t d = 0; d < m.size(); ++d) m[d] += y[i][d] / static_cast<double>(hi - lo);
    return m;
}

}  // namespace

TEST(Spectral, PathIsLaidOutInOrder) {
    // The first non-trivial eigenvector of a path is monotone along it
    // (between the two ends, whose lower degree rescales them).
    CooMatrix<double> g;
    g.n = 30;
    for (std::size_t i = 0; i + 1 < g.n; ++i) add_edge(g, i, i + 1, 1.0);
    auto r = embed::spectral_embedding(g, 1, 42);
    ASSERT_TRUE(r.ok());
    const auto& y = r.value();
    const double sign = y[29][0] > y[0][0] ? 1.0 : -1.0;
    for (std::size_t i = 1; i + 2 < g.n; ++i) EXPECT_LT(sign * y[i][0], sign * y[i + 1][0]) << i;
    EXPECT_LT(sign * y[0][0], 0.0);
    EXPECT_GT(sign * y[29][0], 0.0);

    // Weights exact in f32: the same layout in both precisions.
    CooMatrix<float> gf;
    gf.n = g.n;
    gf.rows = g.rows;
    gf.cols = g.cols;
    gf.values.assign(g.values.begin(), g.values.end());
    auto rf = embed::spectral_embedding(gf, 1, 42);
    ASSERT_TRUE(rf.ok());
    for (std::size_t i = 0; i < g.n; ++i) EXPECT_EQ(static_cast<double>(rf.value()[i][0]), y[i][0]);
}

TEST(Spectral, GridIsLaidOutAlongItsLongAxis) {
    // A 60 x 10 grid: its smooth eigenvectors lie close together, so a small
    // Krylov space returns noise. The first coordinate must follow the long
    // axis (away from the boundary, whose lower degree rescales it).
    const std::size_t w = 60, h = 10;
    CooMatrix<double> g;
    g.n = w * h;
    for (std::size_t i = 0; i < w; ++i)
        for (std::size_t j = 0; j < h; ++j) {
            if (i + 1 < w) add_edge(g, i * h + j, (i + 1) * h + j, 1.0);
            if (j + 1 < h) add_edge(g, i * h + j, i * h + j + 1, 1.0);
        }
    auto r = embed::spectral_embedding(g, 2, 42);
    ASSERT_TRUE(r.ok());
    const auto& y = r.value();
    const double sign = y[(w - 2) * h + 5][0] > y[h + 5][0] ? 1.0 : -1.0;
    for (std::size_t i = 1; i + 2 < w; ++i) EXPECT_LT(sign * y[i * h + 5][0], sign * y[(i + 1) * h + 5][0]) << i;
}

TEST(Spectral, SmallGraphsAreUniformFromTheSeed) {
    CooMatrix<double> g;
    g.n = 3;
    add_edge(g, 0, 1, 1.0);
    auto r = embed::spectral_embedding(g, 2, 7);
    ASSERT_TRUE(r.ok());
    core::ChaCha12 rng(7);
    for (const auto& row : r.value())
        for (double v : row) EXPECT_EQ(v, core::u52(rng.next_u64()) * 2.0 - 1.0);
    CooMatrix<double> empty;
    auto e = embed::spectral_init(empty, 2, 1, 10.0, kNoData);
    ASSERT_TRUE(e.ok());
    EXPECT_TRUE(e.value().empty());
}

TEST(Spectral, OneComponentIsCentredAndScaled) {
    const auto g = blocks<double>(1, 80);
    auto r = embed::spectral_init(g, 2, 3, 10.0, kNoData);
    ASSERT_TRUE(r.ok());
    const auto& y = r.value();
    double mx = 0.0;
    for (const auto& row : y)
        for (double v : row) mx = std::max(mx, std::fabs(v));
    EXPECT_NEAR(mx, 10.0, 1e-3);  // the jitter has deviation 1e-4
    for (double m : column_means(y, 0, 80)) EXPECT_NEAR(m, 0.0, 1e-4);
    // Same seed, same layout.
    EXPECT_EQ(embed::spectral_init(g, 2, 3, 10.0, kNoData).value(), y);
}

TEST(Spectral, OrthogonalComponentLayouts) {
    using L = embed::Layout<double>;
    EXPECT_EQ(embed::orthogonal_component_layout<double>(3, 2), (L{{1, 0}, {0, 1}, {-1, 0}}));
    EXPECT_EQ(embed::orthogonal_component_layout<double>(5, 2), (L{{1, 0}, {0, 1}, {0, 0}, {-1, 0}, {0, -1}}));
    EXPECT_EQ(embed::orthogonal_component_layout<double>(2, 2), (L{{1, 0}, {-1, 0}}));
    EXPECT_EQ(embed::orthogonal_component_layout<double>(3, 1), (L{{1}, {0}, {-1}}));
}

TEST(Spectral, ComponentsFollowTheirMetaPoints) {
    // Two components: meta points (1, 0) and (-1, 0); each component lies on
    // its own side of the y axis.
    {
        const auto g = blocks<double>(2, 30);
        const auto comps = embed::connected_components(g);
        ASSERT_EQ(comps.members.size(), 2u);
        EXPECT_EQ(comps.members[1][0], 30u);
        auto r = embed::spectral_init(g, 2, 5, 10.0, kNoData);
        ASSERT_TRUE(r.ok());
        const auto& y = r.value();
        double min0 = 1e9, max1 = -1e9, mx = 0.0;
        for (std::size_t i = 0; i < 30; ++i) min0 = std::min(min0, y[i][0]);
        for (std::size_t i = 30; i < 60; ++i) max1 = std::max(max1, y[i][0]);
        for (const auto& row : y)
            for (double v : row) mx = std::max(mx, std::fabs(v));
        EXPECT_GE(min0, max1);
        EXPECT_DOUBLE_EQ(mx, 10.0);
    }
    // Five components in 2-D without data: the orthogonal layout.
    {
        const auto g = blocks<double>(5, 12);
        auto r = embed::spectral_init(g, 2, 5, 10.0, kNoData);
        ASSERT_TRUE(r.ok());
        std::vector<std::vector<double>> m;
        for (std::size_t c = 0; c < 5; ++c) m.push_back(column_means(r.value(), c * 12, (c + 1) * 12));
        const double unit = m[0][0] - m[2][0];  // (1, 0) against the origin
        EXPECT_GT(unit, 1.0);
        EXPECT_NEAR(m[1][1] - m[2][1], unit, 0.5 * unit);
        EXPECT_NEAR(m[2][0] - m[3][0], unit, 0.5 * unit);
        EXPECT_NEAR(m[2][1] - m[4][1], unit, 0.5 * unit);
    }
}

TEST(Spectral, CentroidMetaLayoutKeepsFarClustersApart) {
    // 9 components in 2-D with data: meta points from the centroids. Two
    // groups of centroids far apart must stay separated along some axis.
    const std::size_t size = 6, count = 9;
    const auto g = blocks<double>(count, size);
    core::DenseMatrix<double> data(count * size, 2);
    core::Xoshiro256pp rng(1);
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t i = 0; i < size; ++i) {
            data.mutable_col(0)[c * size + i] = (c < 4 ? -50.0 : 50.0) + c + core::u53(rng.next_u64());
            data.mutable_col(1)[c * size + i] = core::u53(rng.next_u64());
        }
    auto r = embed::spectral_init(g, 2, 9, 10.0, &data);
    ASSERT_TRUE(r.ok());
    std::vector<std::vector<double>> m;
    for (std::size_t c = 0; c < count; ++c) m.push_back(column_means(r.value(), c * size, (c + 1) * size));
    // The two groups are split along one of the axes.
    bool split = false;
    for (std::size_t d = 0; d < 2; ++d) {
        double lo_a = 1e9, hi_a = -1e9, lo_b = 1e9, hi_b = -1e9;
        for (std::size_t c = 0; c < count; ++c) {
            double& lo = c < 4 ? lo_a : lo_b;
            double& hi = c < 4 ? hi_a : hi_b;
            lo = std::min(lo, m[c][d]);
            hi = std::max(hi, m[c][d]);
        }
        split = split || hi_a < lo_b || hi_b < lo_a;
    }
    EXPECT_TRUE(split);
}

TEST(Spectral, ComponentScalesAreExact) {
    for (std::size_t n_dim : {1, 2, 3}) {
        core::Xoshiro256pp rng(n_dim);
        embed::Layout<float> meta(3000, std::vector<float>(n_dim));
        for (auto& row : meta)
            for (auto& v : row) v = static_cast<float>(core::u53(rng.next_u64()) * 2.0 - 1.0);
        const auto fast = embed::component_scales(meta, n_dim);
        for (std::size_t c = 0; c < meta.size(); c += 7) {
            float best = 0.0f;
            for (const auto& other : meta) {
                float s = 0.0f;
                for (std::size_t d = 0; d < n_dim; ++d) s += (meta[c][d] - other[d]) * (meta[c][d] - other[d]);
                best = std::max(best, std::sqrt(s));
            }
            ASSERT_EQ(fast[c], 0.5f * best) << n_dim << " " << c;
        }
    }
}

TEST(Spectral, ManyComponentsGetRandomMetaPoints) {
    // 2500 isolated vertices with data: random meta points, every vertex
    // placed alone; the layout is finite, centred and scaled.
    CooMatrix<float> g;
    g.n = 2500;
    core::DenseMatrix<float> data(g.n, 3);
    auto r = embed::spectral_init(g, 2, 4, 10.0f, &data);
    ASSERT_TRUE(r.ok());
    float mx = 0.0f;
    for (const auto& row : r.value())
        for (float v : row) {
            ASSERT_TRUE(std::isfinite(v));
            mx = std::max(mx, std::fabs(v));
        }
    EXPECT_FLOAT_EQ(mx, 10.0f);
}

TEST(Spectral, ManyComponentsSolvedSideBySideMatchAtEveryThreadCount) {
    // Components of 1500 and 5000 vertices (a ring with random chords, like
    // a kNN graph of a high-dimensional blob: the larger ones need restarts
    // and run their products in parallel inside the side-by-side solves),
    // two vertices alone and one pair (placed at random). Every component's
    // coordinates must be eigenvectors of its own normalised operator, and
    // the layout the same at every thread count.
    const std::vector<std::size_t> sizes = {1500, 1, 5000, 1500, 1500, 2, 1500, 1500, 5000, 1500, 1, 1500, 1500};
    CooMatrix<double> g;
    core::Xoshiro256pp rng(11);
    std::vector<std::size_t> first;
    for (const std::size_t size : sizes) {
        first.push_back(g.n);
        if (size == 2) add_edge(g, g.n, g.n + 1, 0.5);
        for (std::size_t i = 0; size > 2 && i < size; ++i) {
            add_edge(g, g.n + i, g.n + (i + 1) % size, 0.5);
            for (std::size_t e = 0; e < 7; ++e) {
                const std::size_t j = rng.next_u64() % size;
                const double w = 0.2 + 0.8 * core::u53(rng.next_u64());
                if (j != i) add_edge(g, g.n + i, g.n + j, w);  // no self-loops: sqrt(degree) is exact at -1
            }
        }
        g.n += size;
    }
    std::vector<double> degree(g.n, 0.0);
    for (std::size_t k = 0; k < g.rows.size(); ++k) degree[g.rows[k]] += g.values[k];

    embed::Layout<double> reference;
    for (const std::size_t threads : {1, 3, 8}) {
        core::set_num_threads(threads);
        auto r = embed::spectral_init(g, 2, 21, 10.0, kNoData);
        core::set_num_threads(0);
        ASSERT_TRUE(r.ok()) << threads;
        if (reference.empty()) reference = r.value();
        EXPECT_EQ(r.value(), reference) << threads;
    }
    for (std::size_t c = 0; c < sizes.size(); ++c) {
        if (sizes[c] < 4) continue;
        const std::size_t lo = first[c], hi = lo + sizes[c];
        for (std::size_t d = 0; d < 2; ++d) {
            // Undo the shift and scale: v is orthogonal to sqrt(degree).
            double num = 0.0, den = 0.0;
            for (std::size_t i = lo; i < hi; ++i) {
                num += reference[i][d] * std::sqrt(degree[i]);
                den += std::sqrt(degree[i]);
            }
            std::vector<double> v(g.n, 0.0), mv(g.n, 0.0);
            double ss = 0.0;
            for (std::size_t i = lo; i < hi; ++i) {
                v[i] = reference[i][d] - num / den;
                ss += v[i] * v[i];
            }
            for (std::size_t i = lo; i < hi; ++i) v[i] /= std::sqrt(ss);
            for (std::size_t k = 0; k < g.rows.size(); ++k)
                if (g.rows[k] >= lo && g.rows[k] < hi && g.rows[k] != g.cols[k])
                    mv[g.rows[k]] -= g.values[k] / std::sqrt(degree[g.rows[k]] * degree[g.cols[k]]) * v[g.cols[k]];
            double theta = 0.0, res = 0.0;
            for (std::size_t i = lo; i < hi; ++i) theta += v[i] * mv[i];
            for (std::size_t i = lo; i < hi; ++i) res += (mv[i] - theta * v[i]) * (mv[i] - theta * v[i]);
            EXPECT_LT(std::sqrt(res), 1e-4) << "component " << c << " dimension " << d;
            EXPECT_LT(theta, -0.45) << "component " << c << " dimension " << d;  // the bottom end
        }
    }
}

TEST(Spectral, RowsGiveTheLayoutOfTheirTriplets) {
    // The t-SNE driver hands its affinity rows over in place of triplets:
    // one component and several (with a pair placed at random), columns in
    // the triplets' order within a row (not ascending) and ascending.
    CooMatrix<double> several = blocks<double>(3, 40);
    add_edge(several, 0, 0, 0.5);  // a self-loop counts towards the degree only
    several.n += 2;
    add_edge(several, several.n - 2, several.n - 1, 1.0);
    const core::DenseMatrix<double>* no_data = kNoData;
    for (const auto& g : {blocks<double>(1, 80), several}) {
        graph::CompactRows<double> rows = graph::coo_to_compact_rows(CooMatrix<double>(g));
        bool ascending = true;
        for (std::size_t i = 0; i < g.n; ++i)
            ascending = ascending && std::is_sorted(rows.cols.begin() + static_cast<std::ptrdiff_t>(rows.offsets[i]),
                                                    rows.cols.begin() + static_cast<std::ptrdiff_t>(rows.offsets[i + 1]));
        EXPECT_FALSE(ascending);
        const auto want = embed::spectral_init(g, 2, 5, 10.0, no_data).value();
        EXPECT_EQ(embed::spectral_init(rows, 2, 5, 10.0, no_data).value(), want);
        for (std::size_t i = 0; i < g.n; ++i) {
            std::vector<std::pair<std::uint32_t, double>> row;
            for (std::size_t e = rows.offsets[i]; e < rows.offsets[i + 1]; ++e) row.emplace_back(rows.cols[e], rows.values[e]);
            std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t e = rows.offsets[i]; e < rows.offsets[i + 1]; ++e) {
                rows.cols[e] = row[e - rows.offsets[i]].first;
                rows.values[e] = row[e - rows.offsets[i]].second;
            }
        }
        EXPECT_EQ(embed::spectral_init(rows, 2, 5, 10.0, no_data).value(), want);
    }
}
