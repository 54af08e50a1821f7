// The methods layer of the statistics library: enrichment helpers, GSVA
// tables, graph components, Leiden bookkeeping and recovery curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/fault.h"
#include "core/log.h"
#include "core/parallel.h"
#include "core/random.h"
#include "core/sampling.h"
#include "stats/distributions.h"
#include "stats/methods_error.h"
#include "stats_methods/community_relabel.h"
#include "stats_methods/components.h"
#include "stats_methods/graph_inputs.h"
#include "stats_methods/gsea.h"
#include "stats_methods/gsva_tables.h"
#include "stats_methods/knn_graph_check.h"
#include "stats_methods/leiden_helpers.h"
#include "stats_methods/recovery_curves.h"

using namespace quorvex;
namespace sm = quorvex::stats_methods;

namespace {

// Sets the thread count back to 0 when the test scope ends, including on an early ASSERT return. A
// test that sets 1, 3 or 8 threads therefore does not leave that setting to later tests.
struct ThreadsReset {
    ~ThreadsReset() { core::set_num_threads(0); }
};

// Partial Fisher-Yates over a full pool: what the sampler must return.
std::vector<std::size_t> dense_reference(std::uint64_t seed, std::size_t n, std::size_t k) {
    // Same seed as the sampler under test, so both must draw from identical ChaCha12 streams in
    // the same order for the outputs to match.
    core::ChaCha12 rng(seed);
    std::vector<std::size_t> pool(n);
    std::iota(pool.begin(), pool.end(), std::size_t{0});
    // Step i swaps slot i with a uniform pick among slots i .. n-1. After k steps the first k
    // slots hold k distinct indices in draw order; for example, n = 3 and k = 1 leaves one of 0,
    // 1, 2 in slot 0.
    for (std::size_t i = 0; i < k; ++i) std::swap(pool[i], pool[i + core::uniform_index(rng, n - i)]);
    pool.resize(k);
    return pool;
}

// Pearson chi-squared p-value of counts against a uniform expectation.
double uniform_chi_squared_p(const std::vector<double>& counts) {
    const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
    // Expected count per cell under uniformity; in the inclusion test, 200000 inclusions over 100
    // cells give 2000.
    const double e = total / static_cast<double>(counts.size());
    double x2 = 0.0;
    for (const double c : counts) x2 += (c - e) * (c - e) / e;
    // The upper tail of chi-squared with cells - 1 degrees of freedom is the p-value; value()
    // unwraps the result of the distribution call.
    return stats::chi_squared_sf(x2, static_cast<double>(counts.size() - 1)).value();
}

// Lines received by the recording sink; a test that inspects them clears the vector first.
std::vector<std::string> g_lines;
void record_line(const std::string& line, bool) { g_lines.push_back(line); }
// Sink handed to core::set_line_sink; it appends each line and ignores the boolean, and its second
// member is left null.
const core::LineSink kRecorder{record_line, nullptr};

}  // namespace

// Cases cover a sparse draw from a large range, k equal to n, n = 1 and k = 0. The sampler must
// reproduce the dense shuffle exactly, not merely return some distinct set.
TEST(StatsMethodsEnrichment, DistinctIndexSamplerMatchesAFullFisherYatesPass) {
    for (const auto& [n, k] : std::vector<std::pair<std::size_t, std::size_t>>{
             {20000, 50}, {100000, 7}, {100, 50}, {100, 100}, {1, 1}, {5, 0}}) {
        for (std::uint64_t seed : {1ull, 99ull}) {
            core::ChaCha12 rng(seed);
            const auto got = core::sample_distinct_indices(rng, n, k);
            EXPECT_EQ(got, dense_reference(seed, n, k)) << n << " " << k;
            EXPECT_EQ(std::set<std::size_t>(got.begin(), got.end()).size(), k);
        }
    }
    core::ChaCha12 rng(3);
    // Asking for 4 distinct indices out of 3 is rejected with a Fault rather than returning a
    // short result.
    EXPECT_THROW(core::sample_distinct_indices(rng, 3, 4), core::Fault);
}

// Set i depends only on the seed and i. The parallel builder must therefore equal the sequential
// one at any thread count, and each row must equal random_index_set(i, ...) computed on its own.
TEST(StatsMethodsEnrichment, RandomIndexSetsAreReproducibleAndThreadFree) {
    ThreadsReset reset;
    const std::size_t m = 300, k = 40, n = 5000;
    // With one_based set to true, values lie in 1 .. n, which the min and max bounds below check.
    const auto seq = sm::random_index_sets(m, k, n, 17, true);
    ASSERT_EQ(seq.size(), m);
    for (std::size_t threads : {1, 8}) {
        core::set_num_threads(threads);
        EXPECT_EQ(sm::random_index_sets_parallel(m, k, n, 17, true), seq) << threads;
    }
    for (std::size_t i = 0; i < m; ++i) {
        EXPECT_EQ(seq[i], sm::random_index_set(i, k, n, 17, true));
        ASSERT_EQ(std::set<std::size_t>(seq[i].begin(), seq[i].end()).size(), k);
        EXPECT_GE(*std::min_element(seq[i].begin(), seq[i].end()), 1u);
        EXPECT_LE(*std::max_element(seq[i].begin(), seq[i].end()), n);
    }
    // Consecutive rows differ, so the per-row seed really varies with i.
    EXPECT_NE(seq[0], seq[1]);
    // seed + i wraps: (max, 1) is (0, 0); one_based only shifts
    auto wrapped = sm::random_index_set(1, k, n, std::numeric_limits<std::uint64_t>::max(), false);
    EXPECT_EQ(wrapped, sm::random_index_set(0, k, n, 0, false));
    // Adding 1 to each zero-based value reproduces the one-based set, so the flag does not change
    // the draw itself.
    for (auto& v : wrapped) ++v;
    EXPECT_EQ(wrapped, sm::random_index_set(0, k, n, 0, true));
    // k > n gives every index once, in sampled order; k = 0 nothing
    auto all = sm::random_index_set(4, 30, 12, 5, true);
    ASSERT_EQ(all.size(), 12u);
    // The result keeps draw order rather than sorting it; for this seed it is not ascending.
    EXPECT_FALSE(std::is_sorted(all.begin(), all.end()));
    std::sort(all.begin(), all.end());
    for (std::size_t j = 0; j < 12; ++j) EXPECT_EQ(all[j], j + 1);
    EXPECT_TRUE(sm::random_index_set(0, 0, 12, 5, false).empty());
    // Zero rows give an empty outer vector.
    EXPECT_TRUE(sm::random_index_sets_parallel(0, 3, 12, 5, false).empty());
}

// 20000 sets of 10 from 100 indices give 200000 inclusions, 2000 expected per index; a p-value
// above 1e-3 accepts uniformity.
TEST(StatsMethodsEnrichment, InclusionCountsAreUniform) {
    const std::size_t n = 100;
    const auto sets = sm::random_index_sets(20000, 10, n, 2024, false);
    std::vector<double> counts(n, 0.0);
    for (const auto& s : sets)
        for (std::size_t v : s) counts[v] += 1.0;
    EXPECT_GT(uniform_chi_squared_p(counts), 1e-3);
    // the check has the power to see a sampler that never draws n - 1 or
    // that favours small indices by a few per cent
    std::vector<double> skipped = counts;
    // Moving all of index n-1's count onto index 0 puts two cells about 2000 off expectation. That
    // adds roughly 2 * 2000^2 / 2000 = 4000 to the statistic, far beyond what 99 degrees of
    // freedom allow.
    skipped[0] += skipped[n - 1];
    skipped[n - 1] = 0.0;
    EXPECT_LT(uniform_chi_squared_p(skipped), 1e-3);
    std::vector<double> tilted = counts;
    for (std::size_t i = 0; i < n / 2; ++i) {
        // Moving 100 from each upper-half cell to its lower-half mirror is a 5% tilt per cell. It
        // adds roughly 100 * 100^2 / 2000 = 500 to the statistic, enough to push p below 1e-3.
        tilted[i] += 100.0;
        tilted[n - 1 - i] -= 100.0;
    }
    EXPECT_LT(uniform_chi_squared_p(tilted), 1e-3);
}

TEST(StatsMethodsEnrichment, InversePermutationAndDigammaTerms) {
    // Entry v of the result is the position where v appears in the input. 2 sits at position 0, so
    // result[2] = 0; 0 sits at position 1, so result[0] = 1.
    EXPECT_EQ(sm::inverse_permutation({2, 0, 1}), (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_TRUE(sm::inverse_permutation({}).empty());
    // Value 3 is out of range for a length-3 permutation and faults.
    EXPECT_THROW(sm::inverse_permutation({0, 3, 1}), core::Fault);
    EXPECT_EQ(sm::beta_mean_log(1, 0), 0.0);
    // sample_size 1: half 1, r 0, d = ψ(c + 1) − ψ(2) = H_c − 1
    const auto one = sm::log_correction_term({3}, 0, 1);
    EXPECT_NEAR(one.d, 1.0 + 0.5 + 1.0 / 3.0 - 1.0, 1e-14);
    EXPECT_TRUE(one.flag);
    const auto low = sm::log_correction_term({0, 0, 0}, 2, 5);  // d = ψ(1) − ψ(4) = −(1 + 1/2 + 1/3)
    EXPECT_NEAR(low.d, -(1.0 + 0.5 + 1.0 / 3.0), 1e-14);
    EXPECT_FALSE(low.flag);
    // An index past the one-element count vector faults, and so does a sample size of 0.
    EXPECT_THROW(sm::log_correction_term({1}, 1, 3), core::Fault);
    EXPECT_THROW(sm::log_correction_term({1}, 0, 0), core::Fault);
}

TEST(StatsMethodsGsva, TablesLookupAndKernelNames) {
    const auto normal = sm::build_normal_cdf_table();
    // 16001 entries. The middle entry 8000 must be within 5e-15 of 0.50000000102793 and is
    // asserted to differ from exactly 0.5.
    ASSERT_EQ(normal.values.size(), 16001u);
    EXPECT_NEAR(normal.values[8000], 0.50000000102793, 5e-15);
    EXPECT_NE(normal.values[8000], 0.5);
    // End values are compared bit for bit, so any change in how the tails are computed shows up
    // here.
    EXPECT_EQ(normal.values[0], 6.661338147750939e-16);
    EXPECT_EQ(normal.values[16000], 0.9999999999999993);
    EXPECT_TRUE(std::is_sorted(normal.values.begin(), normal.values.end()));
    const auto poisson = sm::build_poisson_cdf_table();
    ASSERT_EQ(poisson.rows.size(), 100u);
    // The first entry of row 0 equals exp(-0.1) to within 2e-16.
    EXPECT_NEAR(poisson.rows[0][0], std::exp(-0.1), 2e-16);
    for (const auto& row : poisson.rows) {
        // increasing up to the rounding of values next to 1
        for (std::size_t k = 1; k < row.size(); ++k) EXPECT_GT(row[k], row[k - 1] - 1e-15) << k;
        EXPECT_GT(row[1], row[0]);
        // Entry 50 of each row is already 1 within 1e-15, so each row holds at least 51 entries.
        EXPECT_NEAR(row[50], 1.0, 1e-15);
    }
    // The lookup is indexed by value and sized max + 1. Value 0 sits at position 1; value 3 occurs
    // at positions 0 and 2, and the later position 2 is stored; values 1 and 2 are absent and map
    // to -1.
    EXPECT_EQ(sm::position_lookup({3, 0, 3}), (sm::PositionLookup{1, -1, -1, 2}));
    EXPECT_TRUE(sm::position_lookup({}).empty());
    // Kernel names match case-insensitively; 'normal' is not accepted as an alias for Gaussian and
    // yields nullopt.
    EXPECT_EQ(sm::parse_kernel_cdf("Gaussian"), sm::KernelCdf::Gaussian);
    EXPECT_EQ(sm::parse_kernel_cdf("POISSON"), sm::KernelCdf::Poisson);
    EXPECT_EQ(sm::parse_kernel_cdf("none"), sm::KernelCdf::None);
    EXPECT_FALSE(sm::parse_kernel_cdf("normal").has_value());
}

TEST(StatsMethodsGraph, UnionFindAndComponentLabels) {
    sm::UnionFind uf(6);
    EXPECT_TRUE(sm::union_by_size(uf, 1, 2));
    EXPECT_EQ(uf.parent[2], 1u);  // equal sizes: the second under the first
    // Nodes 2 and 1 are already joined, so the call returns false.
    EXPECT_FALSE(sm::union_by_size(uf, 2, 1));
    EXPECT_TRUE(sm::union_by_size(uf, 4, 2));  // the singleton joins the larger set
    // find follows parents to root 1, and that root's size counts nodes 1, 2 and 4.
    EXPECT_EQ(sm::find(uf, 4), 1u);
    EXPECT_EQ(uf.size[1], 3u);
    // Node 6 lies outside a 6-node structure.
    EXPECT_THROW(sm::find(uf, 6), core::Fault);
    // The queried nodes' roots are 5, 1, 5, 1, 0. Labels are assigned by first appearance among
    // them: root 5 gets 0, root 1 gets 1, root 0 gets 2, and the component count covers only these
    // roots.
    const auto c = sm::component_labels(uf, {5, 4, 5, 2, 0});
    EXPECT_EQ(c.n_components, 3u);
    EXPECT_EQ(c.labels, (std::vector<std::size_t>{0, 1, 0, 1, 2}));
    sm::UnionFind two(6);
    // Only queried nodes count: with all singletons, {5, 3, 5} has two components, not six.
    const auto d = sm::component_labels(two, {5, 3, 5});
    EXPECT_EQ(d.n_components, 2u);
    EXPECT_EQ(d.labels, (std::vector<std::size_t>{0, 1, 0}));

    // Parents are followed to a self-parented root: 5 -> 3 -> 4, so nodes 3, 4 and 5 share root 4.
    // Labels again follow first appearance, so root 2 comes first.
    EXPECT_EQ(sm::component_labels_from_parents({2, 2, 2, 4, 4, 3}, 6),
              (std::vector<std::size_t>{0, 0, 0, 1, 1, 1}));
    // Only the first n = 2 entries are labelled. Node 1, whose parent value 2 equals n, still
    // receives label 1, while a parent of 7 in the next case faults.
    EXPECT_EQ(sm::component_labels_from_parents({0, 2, 2}, 2), (std::vector<std::size_t>{0, 1}));
    EXPECT_THROW(sm::component_labels_from_parents({0, 7}, 2), core::Fault);
    // a parent cycle stops with a fault instead of looping for ever
    std::vector<std::size_t> cycle(200000);
    // A ring i -> i + 1 that wraps at the end forms a single cycle through all 200000 nodes; the
    // two-node swap {1, 0} is the smallest case.
    for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = (i + 1) % cycle.size();
    for (const auto& parents : {std::vector<std::size_t>{1, 0}, cycle}) {
        const auto t0 = std::chrono::steady_clock::now();
        try {
            sm::component_labels_from_parents(parents, parents.size());
            ADD_FAILURE() << "no fault";
        } catch (const core::Fault& f) {
            // The fault text must mention 'cycle'.
            EXPECT_NE(std::string(f.what()).find("cycle"), std::string::npos) << f.what();
        }
        // a walk that never stops would run for ever; the bound leaves room for a loaded machine
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0);
    }
}

TEST(StatsMethodsGraph, RelabelBySizeBreaksTiesByLabel) {
    // Labels 9, 7 and 2 have sizes 3, 2 and 1 and become 0, 1 and 2, largest first.
    EXPECT_EQ(sm::relabel_by_size({7, 7, 2, 9, 9, 9}), (std::vector<std::size_t>{1, 1, 2, 0, 0, 0}));
    // All sizes tie at 2, so the smaller original label gets the smaller new one: 3 -> 0, 5 -> 1,
    // 8 -> 2.
    EXPECT_EQ(sm::relabel_by_size({8, 3, 5, 3, 8, 5}), (std::vector<std::size_t>{2, 0, 1, 0, 2, 1}));
    EXPECT_TRUE(sm::relabel_by_size({}).empty());
}

TEST(StatsMethodsGraph, KnnGraphCheckMessagesAndFirstOffender) {
    ThreadsReset reset;
    // Renders a check result as 'ok' or as its error text, so the expectations compare plain
    // strings.
    const auto show = [](const core::Result<core::Unit, stats::MethodsError>& r) {
        return r.ok() ? std::string("ok") : stats::methods_error_display(r.error());
    };
    // The idx length must equal k * n, here 2 * 3 = 6.
    EXPECT_EQ(show(sm::check_knn_graph({0, 1, 2, 0, 1}, false, 0, 2, 3)),
              "Graph: idx has length 5, but 6 was expected.");
    // With the flag set, the dist length is checked against the same 6.
    EXPECT_EQ(show(sm::check_knn_graph({0, 1, 2, 0, 1, 2}, true, 5, 2, 3)),
              "Graph: dist has length 5, but 6 was expected.");
    // With the flag clear, a dist length of 5 is not checked.
    EXPECT_EQ(show(sm::check_knn_graph({0, 1, 2, 0, 1, 2}, false, 5, 2, 3)), "ok");
    // Lengths pass, so the range check reports node id 9 against 3 nodes.
    EXPECT_EQ(show(sm::check_knn_graph({0, 9, 2, 0, 1, 2}, true, 6, 2, 3)),
              "Graph: idx index 9 is out of range for 3 nodes.");
    // bad ids spread over many chunks: the first position wins at any thread count
    const std::size_t n = 50, k = 20000;
    std::vector<std::uint32_t> idx(n * k, 1);
    idx[987654] = 70;
    idx[400000] = 60;
    // Position 123457 is the earliest offender, ahead of 60, 70 and the 99s placed from position
    // 500000 on. However the million entries are split across threads, the report must name 57.
    idx[123457] = 57;
    for (std::size_t p = 500000; p < idx.size(); p += 1000) idx[p] = 99;
    for (std::size_t threads : {1, 3, 8}) {
        core::set_num_threads(threads);
        EXPECT_EQ(show(sm::check_knn_graph(idx, false, 0, k, n)), "Graph: idx index 57 is out of range for 50 nodes.");
    }
}

TEST(StatsMethodsGraph, ScalingCountsAndPreprocessingNames) {
    std::vector<double> v = {1.0, 3.0};
    // The sum is 4, so the values become 0.25 and 0.75.
    sm::normalise_to_unit_sum(v);
    EXPECT_EQ(v, (std::vector<double>{0.25, 0.75}));
    std::vector<double> z = {0.0, 0.0}, neg = {1.0, -2.0}, empty;
    sm::normalise_to_unit_sum(z);
    sm::normalise_to_unit_sum(neg);
    sm::normalise_to_unit_sum(empty);
    // A zero sum, a negative sum (1 - 2 = -1) and an empty vector are all left unchanged.
    EXPECT_EQ(z, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(neg, (std::vector<double>{1.0, -2.0}));
    // Equal values scale to 0 instead of dividing by a zero range.
    EXPECT_EQ(sm::min_max_scale({2, 2, 2}), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(sm::min_max_scale({1, 3}), (std::vector<double>{0, 1}));
    // NaN stays NaN and is skipped when the range is found, so 2 and 4 map to 0 and 1.
    const auto with_nan = sm::min_max_scale({NAN, 4.0, 2.0});
    EXPECT_TRUE(std::isnan(with_nan[0]));
    EXPECT_EQ(with_nan[1], 1.0);
    EXPECT_EQ(with_nan[2], 0.0);
    // All-NaN input and an infinite entry both give zeros.
    EXPECT_EQ(sm::min_max_scale({NAN, NAN}), (std::vector<double>{0, 0}));
    EXPECT_EQ(sm::min_max_scale({0.0, INFINITY}), (std::vector<double>{0, 0}));
    EXPECT_TRUE(sm::min_max_scale({}).empty());

    // Without an explicit count the result comes from the second argument: 10 gives 3 and 0 gives
    // 1.
    EXPECT_EQ(sm::resolve_count(std::nullopt, 10, 100), 3u);
    EXPECT_EQ(sm::resolve_count(std::nullopt, 0, 100), 1u);
    // Explicit counts are capped one below the third argument (500 -> 99). An explicit 0 gives 4
    // for 11. Results never drop below 1, even when the cap 1 - 1 is 0.
    EXPECT_EQ(sm::resolve_count(std::size_t{500}, 10, 100), 99u);
    EXPECT_EQ(sm::resolve_count(std::size_t{0}, 11, 100), 4u);
    EXPECT_EQ(sm::resolve_count(std::size_t{5}, 10, 1), 1u);

    g_lines.clear();
    // Routes log lines into g_lines while names are parsed.
    core::set_line_sink(&kRecorder);
    EXPECT_EQ(sm::parse_graph_preprocessing("SD"), sm::GraphPreprocessing::Scaling);
    EXPECT_EQ(sm::parse_graph_preprocessing("scaling"), sm::GraphPreprocessing::Scaling);
    EXPECT_EQ(sm::parse_graph_preprocessing("Sqrt_SD"), sm::GraphPreprocessing::SqrtSd);
    EXPECT_EQ(sm::parse_graph_preprocessing("none"), sm::GraphPreprocessing::None);
    // Recognised names, including the 'SD' and 'scaling' aliases, log nothing.
    EXPECT_TRUE(g_lines.empty());
    // An unknown name falls back to None and emits exactly one warning line.
    EXPECT_EQ(sm::parse_graph_preprocessing("log"), sm::GraphPreprocessing::None);
    // The sink is cleared before comparing, so later tests do not write into g_lines.
    core::set_line_sink(nullptr);
    EXPECT_EQ(g_lines, (std::vector<std::string>{
                           "Unknown string provided: log. Using the default (No additional pre-processing)"}));
}

TEST(StatsMethodsLeiden, BookkeepingExamples) {
    ThreadsReset reset;
    // Names match case-insensitively, and both 'colored' and 'coloured' are accepted.
    EXPECT_EQ(sm::parse_local_moving_name("Queue"), sm::LocalMoving::Queue);
    EXPECT_EQ(sm::parse_local_moving_name("COLORED"), sm::LocalMoving::Coloured);
    EXPECT_EQ(sm::parse_local_moving_name("coloured"), sm::LocalMoving::Coloured);
    EXPECT_FALSE(sm::parse_local_moving_name("random").has_value());

    std::vector<std::uint32_t> membership = {5, 5, 2, 0, 2, 5};
    // Labels are renumbered in place in order of first appearance (5 -> 0, 2 -> 1, 0 -> 2), and
    // the return value is the community count, 3.
    EXPECT_EQ(sm::renumber_communities(membership), 3u);
    EXPECT_EQ(membership, (std::vector<std::uint32_t>{0, 0, 1, 2, 1, 0}));
    std::vector<std::uint32_t> bad = {0, 3, 1};
    // Label 3 in a three-node membership is rejected.
    EXPECT_THROW(sm::renumber_communities(bad), core::Fault);

    // Tables are indexed by label. Community 0 collects weights 1 + 2 = 3 and two nodes; label 1
    // has no nodes and is listed as empty.
    const auto t = sm::community_tables({0, 0, 2}, {1.0, 2.0, 4.0});
    EXPECT_EQ(t.weights, (std::vector<double>{3.0, 0.0, 4.0}));
    EXPECT_EQ(t.sizes, (std::vector<std::uint32_t>{2, 0, 1}));
    EXPECT_EQ(t.empty, (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(sm::is_empty_community(t, 1));
    // With labels 0, 1 and 2 unused, the empty list holds them in descending order 2, 1, 0.
    EXPECT_EQ(sm::community_tables({3, 3, 3, 3}, {1, 1, 1, 1}).empty, (std::vector<std::uint32_t>{2, 1, 0}));
    // Weights need one entry per node.
    EXPECT_THROW(sm::community_tables({0, 0, 2}, {1.0, 2.0}), core::Fault);

    // Members are grouped by community with offsets: community 0 holds node 1 in [0, 1), and
    // community 1 holds nodes 0 and 2 in [1, 3).
    const auto m = sm::community_members({1, 0, 1}, 2);
    EXPECT_EQ(m.offsets, (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(m.members, (std::vector<std::uint32_t>{1, 0, 2}));
    // Label 2 is out of range for 2 communities.
    EXPECT_THROW(sm::community_members({1, 0, 2}, 2), core::Fault);

    for (std::size_t threads : {1, 8}) {
        core::set_num_threads(threads);
        std::vector<std::uint32_t> pending;
        std::vector<std::uint8_t> flags(1000, 0);
        // Nodes 997, 994, ..., 1 are pushed in descending order, 333 of them, and each is flagged.
        for (int v = 997; v >= 0; v -= 3) {
            pending.push_back(static_cast<std::uint32_t>(v));
            flags[static_cast<std::size_t>(v)] = 1;
        }
        // Draining empties the queue, returns the nodes in ascending order and clears all flags,
        // at 1 and 8 threads alike.
        const auto drained = sm::drain_pending(pending, flags);
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(drained.size(), 333u);
        EXPECT_TRUE(std::is_sorted(drained.begin(), drained.end()));
        EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 0);
    }

    // The range is half-open [from, to), so equal or reversed bounds give nothing.
    EXPECT_TRUE(sm::label_range(3, 3).empty());
    EXPECT_TRUE(sm::label_range(4, 2).empty());
    EXPECT_EQ(sm::label_range(2, 5), (std::vector<std::uint32_t>{2, 3, 4}));
    sm::ScratchBuffers s;
    s.a = {1.0, 2.0};
    s.e = {7};
    // Each checked buffer ends up with 3 zeros, whatever it held before, including c, which was
    // never set.
    sm::reset_scratch(s, 3);
    EXPECT_EQ(s.a, (std::vector<double>(3, 0.0)));
    EXPECT_EQ(s.c, (std::vector<double>(3, 0.0)));
    EXPECT_EQ(s.e, (std::vector<std::uint8_t>(3, 0)));
    const double vals[] = {-1.0, 0.0, 2.0};
    // Only the first n values are read: -1 and 0 are not positive, and 2 is the third value.
    EXPECT_TRUE(sm::any_positive(vals, 3));
    EXPECT_FALSE(sm::any_positive(vals, 2));
    EXPECT_TRUE(sm::is_negative(-0.5));
    // is_positive is strict, so 0 does not count as positive.
    EXPECT_FALSE(sm::is_positive(0.0));
}

TEST(StatsMethodsRecovery, CurvesMatchBruteForceCounts) {
    ThreadsReset reset;
    // curve[j] counts ranks r with 1 <= r <= j. For ranks 5, 1, 9 and 3 the counts at j = 0 .. 5
    // are 0, 1, 1, 2, 2, 3.
    EXPECT_EQ(sm::recovery_curve({5, 1, 9, 3}, 6), (std::vector<std::int32_t>{0, 1, 1, 2, 2, 3}));
    // Repeated ranks each count.
    EXPECT_EQ(sm::recovery_curve({2, 2}, 4), (std::vector<std::int32_t>{0, 0, 2, 2}));
    EXPECT_EQ(sm::recovery_curve({}, 3), (std::vector<std::int32_t>{0, 0, 0}));
    // Ranks 0 and -4 are never counted, so only rank 1 adds anything, at j = 1.
    EXPECT_EQ(sm::recovery_curve({0, -4, 1}, 2), (std::vector<std::int32_t>{0, 1}));
    // t = 0 gives an empty curve, and a negative t faults.
    EXPECT_TRUE(sm::recovery_curve({1, 2}, 0).empty());
    EXPECT_THROW(sm::recovery_curve({1}, -1), core::Fault);

    // random rankings: each motif a permutation of 1 .. genes, stored
    // row-major so that the strided reads are exercised
    const std::size_t genes = 400, motifs = 70;
    const std::int32_t t = 150;
    core::ChaCha12 rng(8);
    std::vector<std::int32_t> row_major(genes * motifs);
    for (std::size_t j = 0; j < motifs; ++j) {
        std::vector<std::int32_t> perm(genes);
        std::iota(perm.begin(), perm.end(), 1);
        core::shuffle(rng, perm);
        for (std::size_t g = 0; g < genes; ++g) row_major[g * motifs + j] = perm[g];
    }
    // The view is given the row-major strides, so motif m's ranks are read every motifs entries
    // starting at column m.
    const auto rankings = sm::Rankings::view(row_major.data(), genes, motifs, motifs, 1);
    std::vector<std::size_t> gene_set = core::sample_distinct_indices(rng, genes, 60);
    // The gene set has 61 entries in all; the brute force below also counts the repeated gene
    // twice.
    gene_set.push_back(gene_set[3]);  // a repeated gene counts twice
    // Motifs 5 .. 69 give 65 curves, each of length t; a curve's index is its motif minus 5.
    const auto curves = sm::recovery_curves(gene_set, rankings, t, 5, motifs);
    ASSERT_EQ(curves.size(), motifs - 5);
    for (std::size_t m = 5; m < motifs; ++m) {
        const auto& curve = curves[m - 5];
        ASSERT_EQ(curve.size(), static_cast<std::size_t>(t));
        for (std::int32_t j = 0; j < t; ++j) {
            std::int32_t brute = 0;
            // The brute force applies the same rule: a gene counts at threshold j when its rank in
            // motif m is at most j.
            for (std::size_t g : gene_set) brute += row_major[g * motifs + m] <= j ? 1 : 0;
            ASSERT_EQ(curve[static_cast<std::size_t>(j)], brute) << m << " " << j;
        }
        // The single-motif function agrees with the batched one.
        EXPECT_EQ(curve, sm::motif_recovery_curve(gene_set, rankings, t, m));
    }
    for (std::size_t threads : {1, 8}) {
        core::set_num_threads(threads);
        // Parallel output equals the sequential curves at every thread count tried.
        EXPECT_EQ(sm::recovery_curves_parallel(gene_set, rankings, t, 5, motifs), curves);
    }
    // a fault on a worker reaches the caller
    auto bad_set = gene_set;
    // Gene index 400 equals the gene count and is out of range.
    bad_set.push_back(genes);
    EXPECT_THROW(sm::recovery_curves_parallel(bad_set, rankings, t, 0, motifs), core::Fault);
    // An empty motif range [4, 4) gives no curves.
    EXPECT_TRUE(sm::recovery_curves(gene_set, rankings, t, 4, 4).empty());
    EXPECT_TRUE(sm::recovery_curves_parallel(gene_set, rankings, t, 4, 4).empty());
    // A motif index equal to the motif count and a gene index equal to the gene count both fault.
    EXPECT_THROW(sm::set_ranks_in_motif({0}, rankings, motifs), core::Fault);
    EXPECT_THROW(sm::set_ranks_in_motif({genes}, rankings, 0), core::Fault);

    using Lists = std::vector<std::vector<std::pair<float, std::size_t>>>;
    // The first component of each pair is laid out row after row, and cols is the shared row
    // length.
    const auto [values, cols] = sm::stack_first_components(Lists{{{1.5f, 0}, {2.5f, 1}}, {{3.5f, 2}, {4.5f, 3}}});
    EXPECT_EQ(cols, 2u);
    EXPECT_EQ(values, (std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f}));
    EXPECT_EQ(sm::stack_first_components(Lists{}).second, 0u);
    // Ragged rows fault; no rows at all give zero columns.
    EXPECT_THROW(sm::stack_first_components(Lists{{{1.0f, 0}}, {}}), core::Fault);
}
