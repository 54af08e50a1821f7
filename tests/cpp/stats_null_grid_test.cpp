// The enrichment null-model grid: anchor sizes, completeness checks and the
// interpolated lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stats/null_model_grid.h"

using namespace quorvex;

namespace {

// Anchors 10 and 100 are one decade apart, so a lookup is linear interpolation in log size.
// sqrt(1000) = 10^1.5 lies exactly halfway.
stats::NullModelGrid two_anchor_grid() {
    stats::NullModelGrid g;
    g.anchor_sizes = {10.0, 100.0};
    g.shape_pos = {1.0, 2.0};
    g.scale_pos = {0.5, 0.25};
    g.shape_neg = {3.0, 1.0};
    g.scale_neg = {1.0, 1.0};
    g.pos_ratio = {0.5, 0.9};
    return g;
}

// Returns "ok" or the display text. The error is a methods error that wraps a statistics error.
std::string invalid_text(const stats::NullModelGrid& g) {
    const auto r = stats::validate_null_model(g);
    return r.ok() ? std::string("ok") : stats::methods_error_display(r.error());
}

}  // namespace

TEST(StatsNullGrid, AnchorSizeTable) {
    using V = std::vector<std::size_t>;
    struct Case {
        std::size_t n, anchors;
        V want;
    };
    // Sizes end at n / 2, for example 50 for n = 100 and 500 for n = 1000. n = 10 with 20 anchors
    // yields only five distinct values. n of 2 or 3 gives {1}, and n of 0 or 1 gives nothing. One
    // or zero anchors still give {1}.
    const Case cases[] = {{100, 5, {1, 3, 7, 19, 50}},
                          {1000, 10, {1, 2, 4, 8, 16, 32, 63, 126, 251, 500}},
                          {10, 20, {1, 2, 3, 4, 5}},
                          {2, 5, {1}},
                          {3, 5, {1}},
                          {1, 5, {}},
                          {0, 5, {}},
                          {100, 1, {1}},
                          {100, 0, {1}}};
    for (const auto& c : cases) EXPECT_EQ(stats::log_spaced_sizes(c.n, c.anchors), c.want) << c.n << " " << c.anchors;
    // every list is ascending, distinct and within [1, n / 2]
    for (std::size_t n : {5u, 17u, 1001u, 123457u}) {
        const V s = stats::log_spaced_sizes(n, 40);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.front(), 1u);
        EXPECT_LE(s.back(), n / 2);
        for (std::size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]);
    }
}

TEST(StatsNullGrid, ValidationReportsTheFirstProblem) {
    EXPECT_EQ(invalid_text(two_anchor_grid()), "ok");

    auto g = two_anchor_grid();
    // Only scale_neg has the wrong length, so its message appears.
    g.scale_neg = {1.0, 1.0, 1.0};
    EXPECT_EQ(invalid_text(g),
              "Invalid argument: The blitzGSEA null model has 3 values for 'scale_neg' but 2 anchor sizes.");
    // With shape_pos also wrong, the message now names shape_pos, so it is checked before
    // scale_neg.
    g.shape_pos = {1.0};
    EXPECT_EQ(invalid_text(g),
              "Invalid argument: The blitzGSEA null model has 1 values for 'shape_pos' but 2 anchor sizes.");

    stats::NullModelGrid empty;
    // The empty-grid message wins even though shape_pos is filled.
    empty.shape_pos = {1.0, 2.0, 3.0};
    EXPECT_EQ(invalid_text(empty), "Invalid argument: The blitzGSEA null model has an empty anchor grid.");
    EXPECT_EQ(stats::validate_null_model(empty).error().statistics.kind,
              stats::StatisticsError::Kind::InvalidArgument);
}

TEST(StatsNullGrid, LookupInterpolatesInLogSize) {
    const auto g = two_anchor_grid();
    // Halfway between 1 and 2 gives shape_pos 1.5.
    EXPECT_NEAR(stats::null_parameters_at(g, std::sqrt(1000.0)).shape_pos, 1.5, 1e-12);
    EXPECT_NEAR(stats::null_parameters_at(g, 10.0).shape_pos, 1.0, 1e-12);
    // 1000 lies one decade past 100, so the line continues: 1 + 2 * (2 - 1) = 3.
    EXPECT_NEAR(stats::null_parameters_at(g, 1000.0).shape_pos, 3.0, 1e-12);  // extended segment
    const auto mid = stats::null_parameters_at(g, std::sqrt(1000.0));
    // 0.5 to 0.25 gives 0.375, 3 to 1 gives 2.0, and 0.5 to 0.9 gives 0.7 at the midpoint.
    EXPECT_NEAR(mid.scale_pos, 0.375, 1e-12);
    EXPECT_NEAR(mid.shape_neg, 2.0, 1e-12);
    EXPECT_NEAR(mid.pos_ratio, 0.7, 1e-12);

    // sizes at or below 1 read as 1: (ln 1 - ln 10) / ln 10 = -1 segment
    const auto at0 = stats::null_parameters_at(g, 0.0);
    const auto at1 = stats::null_parameters_at(g, 1.0);
    const auto atneg = stats::null_parameters_at(g, -5.0);
    // Size 1 sits at position -1: shape_pos = 1 - 1 = 0.
    EXPECT_NEAR(at1.shape_pos, 0.0, 1e-12);
    EXPECT_EQ(at0.shape_pos, at1.shape_pos);
    EXPECT_EQ(atneg.shape_neg, at1.shape_neg);

    // pos_ratio is clamped into [0, 1] when extrapolated beyond it
    EXPECT_NEAR(at1.pos_ratio, 0.1, 1e-12);
    // 1e6 is at position 5: 0.5 + 0.4 * 5 = 2.5, clamped to 1.
    EXPECT_EQ(stats::null_parameters_at(g, 1e6).pos_ratio, 1.0);
    auto down = g;
    down.pos_ratio = {0.4, 0.1};
    // 0.4 - 0.3 * 5 = -1.1, clamped to 0.
    EXPECT_EQ(stats::null_parameters_at(down, 1e6).pos_ratio, 0.0);
    down.pos_ratio = {std::nan(""), 0.1};
    // A NaN anchor value comes through the clamp as NaN.
    EXPECT_TRUE(std::isnan(stats::null_parameters_at(down, 50.0).pos_ratio));
}
