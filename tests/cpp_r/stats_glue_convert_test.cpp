// The statistics glue's converters, matrix conversions, enrichment and
// ontology readers on R objects written as R code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dense_matrix.h"
#include "core/fault.h"
#include "core/parallel.h"
#include "r/matrix.h"
#include "r/stats_convert.h"
#include "r/stats_enrichment.h"
#include "r/stats_matrix.h"
#include "r/stats_ontology.h"
#include "r_session.h"
#include "r_value.h"

using namespace quorvex;
namespace gs = quorvex::r::stats;
using rtest::eval_r;

namespace {

// Glue results report failure as a returned error, so this turns either outcome into one string
// for EXPECT_EQ, with "<ok>" marking success.
template <class T>
std::string err(const gs::GlueResult<T>& r) {
    return r.ok() ? std::string("<ok>") : r.error().text;
}

// Unlike err, this catches a thrown core::Fault. "<no fault>" means the call returned normally,
// and other exception types pass through.
template <class F>
std::string fault_text(F&& f) {
    try {
        f();
    } catch (const core::Fault& e) {
        return e.text();
    }
    return "<no fault>";
}

// The R expression must yield exactly one value. TRUE coerces to 1, so FALSE or NA fail the check.
bool r_true(const std::string& code) { return rtest::eval_double(code) == 1.0; }

using Strings = std::vector<std::string>;

// StringSet iteration order is not relied on, so contents are compared after sorting.
Strings sorted(const gs::StringSet& s) {
    Strings v(s.begin(), s.end());
    std::sort(v.begin(), v.end());
    return v;
}

// Each per-anchor field has five values to match the five anchor sizes, so the tests below break
// the model by editing one field at a time.
const char* kFullModel =
    "list(anchor_sizes = c(5, 10, 20, 50, 100), shape_pos = c(1, 1.5, 2, 2.5, 3), scale_pos = c(.1, .2, .3, .4, .5),"
    " shape_neg = c(2, 2, 2, 2, 2), scale_neg = c(.5, .4, .3, .2, .1), pos_ratio = c(.5, .52, .49, .51, .5),"
    " ks_pos = 0.25, ks_neg = 0.75, centred = FALSE)";

}  // namespace

TEST(StatsGlueConvert, NullModelMessagesInOrder) {
    auto parse = [](const std::string& code) { return err(gs::parse_blitzgsea_null_model(eval_r(code))); };
    // The expected texts show the order of checks. 'centred' comes first, and NA does not count as
    // logical. Next is 'anchor_sizes', where the integer vector 1:5 is refused as non-numeric.
    // Then comes the grid size, and an empty grid fails that check before the string shape_pos is
    // examined.
    EXPECT_EQ(parse("list(other = 1)"), "The blitzGSEA null model is missing a logical 'centred'.");
    EXPECT_EQ(parse("list(centred = NA, anchor_sizes = 1)"), "The blitzGSEA null model is missing a logical 'centred'.");
    EXPECT_EQ(parse("list(centred = TRUE)"), "The blitzGSEA null model is missing a numeric 'anchor_sizes'.");
    EXPECT_EQ(parse("list(centred = TRUE, anchor_sizes = 1:5)"),
              "The blitzGSEA null model is missing a numeric 'anchor_sizes'.");
    EXPECT_EQ(parse("list(centred = TRUE, anchor_sizes = numeric(0), shape_pos = 'x')"),
              "The blitzGSEA null model has an empty anchor grid.");
    EXPECT_EQ(parse("list(centred = TRUE, anchor_sizes = c(1, 2))"),
              "The blitzGSEA null model is missing a numeric 'shape_pos'.");
    EXPECT_EQ(parse("m <- " + std::string(kFullModel) + "; m$pos_ratio <- c(1, 2, 3, 4); m"),
              "The blitzGSEA null model has 4 values for 'pos_ratio' but 5 anchor sizes.");
    // scale_neg is an integer vector and pos_ratio has the wrong length. The scale_neg message
    // shows that field is checked before the length of pos_ratio.
    EXPECT_EQ(parse("m <- " + std::string(kFullModel) + "; m$scale_neg <- 1:5; m$pos_ratio <- 1; m"),
              "The blitzGSEA null model is missing a numeric 'scale_neg'.");
    EXPECT_EQ(parse("m <- " + std::string(kFullModel) + "; m$ks_pos <- c(1, 2); m"),
              "The blitzGSEA null model is missing a scalar 'ks_pos'.");
    EXPECT_EQ(parse("m <- " + std::string(kFullModel) + "; m$ks_neg <- NULL; m"),
              "The blitzGSEA null model is missing a scalar 'ks_neg'.");
    // A list stripped of its names gets its own message rather than a missing-field one.
    EXPECT_EQ(parse("unname(" + std::string(kFullModel) + ")"),
              "The parameter list has no names; did an `unname()` slip in?");
}

TEST(StatsGlueConvert, NullModelRoundTrip) {
    const auto first = gs::parse_blitzgsea_null_model(eval_r(kFullModel)).value();
    EXPECT_EQ(first.anchor_sizes, (std::vector<double>{5, 10, 20, 50, 100}));
    EXPECT_EQ(first.scale_neg[1], 0.4);
    EXPECT_EQ(first.ks_pos, 0.25);
    EXPECT_FALSE(first.centred);
    EXPECT_TRUE(stats::validate_null_model(first).ok());
    const rtest::RValue back(gs::blitzgsea_null_model_to_r_list(first));
    rtest::define_r("glue_back", back);
    // identical() compares names, element order and types as well as values. So the list written
    // back must keep each field's name, position and double or logical type.
    EXPECT_TRUE(r_true(std::string("identical(glue_back, ") + kFullModel + ")"));
    const auto second = gs::parse_blitzgsea_null_model(back).value();
    EXPECT_EQ(second.anchor_sizes, first.anchor_sizes);
    EXPECT_EQ(second.shape_pos, first.shape_pos);
    EXPECT_EQ(second.scale_pos, first.scale_pos);
    EXPECT_EQ(second.shape_neg, first.shape_neg);
    EXPECT_EQ(second.scale_neg, first.scale_neg);
    EXPECT_EQ(second.pos_ratio, first.pos_ratio);
    EXPECT_EQ(second.ks_pos, first.ks_pos);
    EXPECT_EQ(second.ks_neg, first.ks_neg);
    EXPECT_EQ(second.centred, first.centred);
}

TEST(StatsGlueConvert, GeneSetsAndIndexLists) {
    const Strings universe = {"a", "b", "c", "b"};
    const auto sets = eval_r("list(s1 = c('c', 'b', 'x', 'b'), num = 1:3, f = factor(c('a', 'zz', 'a')), e = character(0))");
    // The universe holds 'b' at 0-based positions 1 and 3. s1 maps 'b' to 3 each time it appears
    // and drops 'x', which is absent. The factor is read by its labels, so 'zz' drops and both 'a'
    // map to 0.
    const auto kept = gs::gene_sets_to_indices(universe, sets, 0).value();
    EXPECT_EQ(kept.names, (Strings{"s1", "f", "e"}));  // the number is skipped
    EXPECT_EQ(kept.indices[0], (std::vector<std::size_t>{2, 3, 3}));
    EXPECT_EQ(kept.indices[1], (std::vector<std::size_t>{0, 0}));
    EXPECT_TRUE(kept.indices[2].empty());
    // The last argument is a minimum size counted after matching. s1 keeps three indices and
    // passes at 3, the factor keeps two and drops, and at 4 nothing remains.
    const auto big = gs::gene_sets_to_indices(universe, sets, 3).value();
    EXPECT_EQ(big.names, (Strings{"s1"}));
    EXPECT_TRUE(gs::gene_sets_to_indices(universe, sets, 4).value().names.empty());
    // An unnamed list faults instead of returning sets without names.
    EXPECT_FALSE(fault_text([&] { gs::gene_sets_to_indices(universe, eval_r("list(c('a'))"), 0); }).empty());

    const auto idx = gs::list_to_index_vecs(eval_r("list(c(1L, 5L, 0L), integer(0))"));
    ASSERT_EQ(idx.size(), 2u);
    // Values are copied as stored: 0 is kept and no shift from R's 1-based numbering is applied.
    EXPECT_EQ(idx[0], (std::vector<std::uint64_t>{1, 5, 0}));
    EXPECT_TRUE(idx[1].empty());
    const auto none = gs::list_to_index_vecs(eval_r("list()"));
    ASSERT_EQ(none.size(), 1u);  // one empty index vector
    EXPECT_TRUE(none[0].empty());
    // Fault texts count both the list element and the position inside it from 1.
    EXPECT_EQ(fault_text([] { gs::list_to_index_vecs(eval_r("list(1L, c(2L, NA))")); }),
              "element 2 of the index list holds NA at position 2");
    EXPECT_EQ(fault_text([] { gs::list_to_index_vecs(eval_r("list(-1L)")); }),
              "element 1 of the index list holds the negative index -1 at position 1");
    EXPECT_EQ(fault_text([] { gs::list_to_index_vecs(eval_r("list(1L, 2.0)")); }),
              "element 2 of the index list is not an integer vector");
    // -1 becomes the largest 64-bit value, as any negative int wraps when converted to an unsigned
    // type.
    EXPECT_EQ(gs::widen_indices({3, -1}), (std::vector<std::uint64_t>{3, std::numeric_limits<std::uint64_t>::max()}));
}

TEST(StatsGlueConvert, ListConverters) {
    const auto bad = eval_r("list(a = 'x', b = 1)");
    // Each converter stops at 'b', the first value that is not text. list_to_string_vecs words its
    // message differently from the others.
    EXPECT_EQ(err(gs::list_to_string_vec_map(bad)), "Failed to convert value for key 'b' to string vector");
    EXPECT_EQ(err(gs::list_to_string_vecs(bad)), "Failed to convert value to string vector at key 'b'");
    EXPECT_EQ(err(gs::list_to_string_sets(bad)), "Failed to convert value for key 'b' to string vector");
    EXPECT_EQ(err(gs::list_to_sorted_string_set_map(bad)), "Failed to convert value for key 'b' to string vector");
    EXPECT_EQ(err(gs::list_to_string_set_map(bad)), "Failed to convert value for key 'b' to string vector");

    const auto good = eval_r("list(a = c('x', 'y', 'x'), f = factor(c('u', 'v', 'u')), a = 'z')");
    const auto vm = gs::list_to_string_vec_map(good).value();
    // With the duplicate name 'a', the map keeps the later value, while list_to_string_vecs below
    // keeps all three elements in list order.
    EXPECT_EQ(vm.at("a"), (Strings{"z"}));  // the last occurrence
    EXPECT_EQ(vm.at("f"), (Strings{"u", "v", "u"}));
    const auto vecs = gs::list_to_string_vecs(good).value();
    ASSERT_EQ(vecs.size(), 3u);
    EXPECT_EQ(vecs[0], (Strings{"x", "y", "x"}));
    const auto sets = gs::list_to_string_sets(good).value();
    EXPECT_EQ(sorted(sets[0]), (Strings{"x", "y"}));
    const auto sorted_map = gs::list_to_sorted_string_set_map(good).value();
    EXPECT_EQ(sorted_map.begin()->first, "a");
    EXPECT_EQ(sorted(sorted_map.at("f")), (Strings{"u", "v"}));
    EXPECT_TRUE(gs::list_to_string_set_map(eval_r("list()")).value().empty());
    EXPECT_TRUE(gs::list_to_string_vecs(eval_r("list()")).value().empty());
    // unnamed elements carry the name NA
    EXPECT_EQ(err(gs::list_to_string_vec_map(eval_r("list(1)"))), "Failed to convert value for key 'NA' to string vector");

    const auto nested = eval_r("list(x = list(t = c('g1', 'g2', 'g1')), y = NULL)");
    const auto nm = gs::list_to_nested_set_map(nested).value();
    EXPECT_EQ(sorted(nm.at("x").at("t")), (Strings{"g1", "g2"}));
    // A NULL value gives an empty inner map instead of an error.
    EXPECT_TRUE(nm.at("y").empty());
    EXPECT_EQ(gs::list_to_nested_sorted_set_map(nested).value().size(), 2u);
    EXPECT_EQ(err(gs::list_to_nested_set_map(eval_r("list(x = c('a', 'b'))"))),
              "Failed to convert value for key 'x' to list");
    // The error names the inner key 't', not the outer 'x'.
    EXPECT_EQ(err(gs::list_to_nested_sorted_set_map(eval_r("list(x = list(t = 2))"))),
              "Failed to convert value for key 't' to string vector");

    const auto dm = gs::list_to_double_map(eval_r("list(a = 1.5, b = 2L, c = 'z', d = c(1, 2), e = NA_real_)"));
    // Only a plain double scalar keeps its value. An integer, a string, a length-2 vector and
    // NA_real_ all read as 0.0 without an error.
    EXPECT_EQ(dm, (std::map<std::string, double>{{"a", 1.5}, {"b", 0.0}, {"c", 0.0}, {"d", 0.0}, {"e", 0.0}}));
}

TEST(StatsGlueConvert, NamedNumericVector) {
    auto nv = [](const std::string& code) { return gs::named_numeric_vector(eval_r(code)); };
    EXPECT_EQ(err(nv("c(1, 2)")), "Vector has no names attribute");
    EXPECT_EQ(err(nv("c(1, NA)")), "Vector contains missing values");  // values come first
    // NaN is treated as missing just like NA.
    EXPECT_EQ(err(nv("c(a = 1, b = NaN)")), "Vector contains missing values");
    // Integer storage is refused, not converted.
    EXPECT_EQ(err(nv("c(a = 1L)")), "Input is not a numeric vector");
    EXPECT_EQ(err(nv("'a'")), "Input is not a numeric vector");
    const auto small = nv("c(b = 2, a = 1)").value();
    // Names and values come back in input order, not sorted by name.
    EXPECT_EQ(small.first, (Strings{"b", "a"}));
    EXPECT_EQ(small.second, (std::vector<double>{2, 1}));

    // a million names go through the parallel copy and keep their order,
    // whatever the pool size; R's deferred number-to-string vector makes
    // each name on first access, which must happen on R's thread
    const auto big = eval_r("x <- as.numeric(1:1e6); names(x) <- as.character(1e6:1); x");
    for (std::size_t threads : {1u, 4u}) {
        core::set_num_threads(threads);
        const auto r = gs::named_numeric_vector(big).value();
        ASSERT_EQ(r.first.size(), 1000000u);
        // Name i is 1e6 - i from the reversed names and value i is i + 1, so any chunk written to
        // the wrong offset breaks the check.
        bool in_order = true;
        for (std::size_t i = 0; i < r.first.size() && in_order; ++i)
            in_order = r.first[i] == std::to_string(1000000 - i) && r.second[i] == static_cast<double>(i + 1);
        EXPECT_TRUE(in_order) << threads;
    }
    // The pool size is set back to 0 so later tests do not inherit the 4 threads left by the loop.
    core::set_num_threads(0);
    EXPECT_EQ(gs::copy_strings(eval_r("factor(c('q', 'p', 'q'))"), 0), (Strings{"q", "p", "q"}));
    // NA in a character vector comes back as the string "NA".
    EXPECT_EQ(gs::strings_to_vec(eval_r("c('x', NA)")), (Strings{"x", "NA"}));
}

TEST(StatsGlueConvert, MatrixViewsAndNames) {
    const auto m = eval_r("matrix(as.numeric(0:5), 3, 2)");
    const auto v = gs::r_matrix_view(m);
    EXPECT_EQ(v.nrow(), 3u);
    EXPECT_EQ(v.ncol(), 2u);
    EXPECT_EQ(v.col_stride(), 3u);
    // Storage is column-major with column stride 3, so (2, 1) reads element 2 + 1 * 3 = 5, whose
    // value is 5.
    EXPECT_EQ(v(2, 1), 5.0);
    EXPECT_EQ(gs::r_matrix_view(eval_r("c(1, 2, 3)")).ncol(), 1u);
    // Integer storage is refused; only double matrices give a view.
    EXPECT_FALSE(fault_text([] { gs::r_matrix_view(eval_r("matrix(1:4, 2)")); }).empty());
    EXPECT_EQ(fault_text([] {
                  gs::r_matrix_view(eval_r("array(0, c(2, 2, 2))"));  // 8 values, 2 x 2 read
              }),
              "assertion failed: size == Some(len)");

    const auto named = gs::r_matrix_with_dimnames(eval_r("matrix(1, 2, 3, dimnames = list(c('r1', 'r0'), c('b', 'a', 'b')))"));
    // Names map to 0-based positions, and the duplicate column 'b' resolves to its last position,
    // 2.
    EXPECT_EQ(named.col_index, (std::map<std::string, std::size_t>{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(named.row_index, (std::map<std::string, std::size_t>{{"r0", 1}, {"r1", 0}}));
    // Missing row names fault even when column names are present.
    EXPECT_FALSE(fault_text([] { gs::r_matrix_with_dimnames(eval_r("matrix(1, 2, 2, dimnames = list(NULL, c('a', 'b')))")); })
                     .empty());

    const auto lg = gs::r_logical_matrix_columns(eval_r("matrix(c(TRUE, FALSE, NA, FALSE, TRUE, TRUE), 3, 2)"));
    ASSERT_EQ(lg.size(), 2u);
    // The six values fill column by column, giving TRUE, FALSE, NA for column 0.
    EXPECT_EQ(lg[0], (std::vector<bool>{true, false, true}));  // NA reads TRUE
    EXPECT_EQ(lg[1], (std::vector<bool>{false, true, true}));
    // A plain vector is refused here, unlike in r_matrix_view, and so is a double matrix.
    EXPECT_FALSE(fault_text([] { gs::r_logical_matrix_columns(eval_r("c(TRUE, FALSE)")); }).empty());
    EXPECT_FALSE(fault_text([] { gs::r_logical_matrix_columns(eval_r("matrix(1, 2, 2)")); }).empty());
}

TEST(StatsGlueConvert, MatrixWritersMatchR) {
    // 300 x 250 = 75000 elements: contiguous sources go in chunks of 32768,
    // strided ones (a transposed view) in blocks of 8 columns
    const std::size_t nr = 300, nc = 250;
    core::DenseMatrix<double> d(nr, nc);
    core::DenseMatrix<std::int32_t> k(nr, nc);
    std::vector<double> row_major(nr * nc);
    for (std::size_t j = 0; j < nc; ++j)
        for (std::size_t i = 0; i < nr; ++i) {
            // Element (i, j) is i + 1000 j + 0.25, which is exact in double, so the outer() call
            // below can match it bit for bit.
            d.mutable_col(j)[i] = static_cast<double>(i) + 1000.0 * static_cast<double>(j) + 0.25;
            k.mutable_col(j)[i] = static_cast<std::int32_t>(i * 7 + j);
        }
    const std::string want = "outer(0:299, 0:249, function(i, j) i + 1000 * j + 0.25)";
    // Each writer runs with one thread and with four. identical() demands the same values and type
    // either way, so chunk and block boundaries must neither drop nor overlap elements.
    for (std::size_t threads : {1u, 4u}) {
        core::set_num_threads(threads);
        const rtest::RValue rd(r::mat_f64_to_r_matrix(d));
        rtest::define_r("glue_d", rd);
        EXPECT_TRUE(r_true("identical(glue_d, " + want + ")"));
        const rtest::RValue rk(r::mat_i32_to_r_matrix(k));
        rtest::define_r("glue_k", rk);
        EXPECT_TRUE(r_true("identical(glue_k, outer(0:299, 0:249, function(i, j) as.integer(i * 7 + j)))"));
        const auto f = core::DenseMatrix<float>(nr, nc, 0.5f);
        const rtest::RValue rf(r::mat_f32_to_r_matrix(f));
        rtest::define_r("glue_f", rf);
        EXPECT_TRUE(r_true("identical(glue_f, matrix(0.5, 300, 250))"));
        // a transposed view (row stride nr) written into a 250 x 300 matrix
        const auto t = core::DenseMatrix<double>::view(d.col(0), nc, nr, nr, 1);
        const rtest::RValue rt(r::mat_f64_to_r_matrix(t));
        rtest::define_r("glue_t", rt);
        EXPECT_TRUE(r_true("identical(glue_t, t(" + want + "))"));
    }
    core::set_num_threads(0);
}

TEST(StatsGlueConvert, OntologyAndMatrixLists) {
    const auto onto = eval_r(
        "o <- list(); attr(o, 'go_to_genes') <- list(t1 = c('g1', 'g2', 'g1'), t2 = 'g3', t1 = c('g4'));"
        " attr(o, 'ancestry') <- list(t1 = c('t0'), t2 = c('t0', 't1')); attr(o, 'levels') <- list(l1 = c('t1', 't2')); o");
    const auto lists = gs::ontology_from_r_list(onto);
    // There are three entries but only two names, because the second t1 replaces the first.
    EXPECT_EQ(lists.go_to_genes.size(), 2u);
    EXPECT_EQ(sorted(lists.go_to_genes.at("t1")), (Strings{"g4"}));  // the last element of t1
    EXPECT_EQ(sorted(lists.go_to_genes.at("t2")), (Strings{"g3"}));
    EXPECT_EQ(lists.ancestry.at("t2"), (Strings{"t0", "t1"}));
    EXPECT_EQ(lists.levels.at("l1"), (Strings{"t1", "t2"}));
    const auto dup = gs::ontology_from_r_list(eval_r(
        "o <- list(); attr(o, 'go_to_genes') <- list(t = c('a', 'b', 'a')); attr(o, 'ancestry') <- list();"
        " attr(o, 'levels') <- list(); o"));
    // Repeated genes inside one term collapse into a set.
    EXPECT_EQ(sorted(dup.go_to_genes.at("t")), (Strings{"a", "b"}));
    // a list element named go_to_genes is not the attribute
    EXPECT_EQ(fault_text([] {
                  gs::ontology_from_r_list(eval_r("list(go_to_genes = list(t = 'a'), ancestry = list(), levels = list())"));
              }),
              "the ontology has no attribute 'go_to_genes'");
    // Numeric gene values under a term fault rather than being converted.
    EXPECT_FALSE(fault_text([] {
                     gs::ontology_from_r_list(eval_r("o <- list(); attr(o, 'go_to_genes') <- list(t = 1);"
                                                     " attr(o, 'ancestry') <- list(); attr(o, 'levels') <- list(); o"));
                 }).empty());

    const auto ml = gs::named_matrices_from_r_list(eval_r("list(first = matrix(1:6 + 0, 2), second = diag(2))"));
    ASSERT_EQ(ml.size(), 2u);
    EXPECT_EQ(ml[0].name, "first");
    EXPECT_EQ(ml[1].name, "second");
    // matrix(1:6 + 0, 2) is a 2 x 3 double matrix filled by column, so (1, 2) is element 1 + 2 * 2
    // = 5, whose value is 6.
    EXPECT_EQ(gs::r_matrix_view(ml[0].matrix)(1, 2), 6.0);
    EXPECT_EQ(gs::r_matrix_view(ml[1].matrix)(1, 1), 1.0);
    EXPECT_TRUE(gs::named_matrices_from_r_list(eval_r("list()")).empty());
    // An integer matrix or a plain vector as a list value faults.
    EXPECT_FALSE(fault_text([] { gs::named_matrices_from_r_list(eval_r("list(a = matrix(1:4, 2))")); }).empty());
    EXPECT_FALSE(fault_text([] { gs::named_matrices_from_r_list(eval_r("list(a = c(1, 2))")); }).empty());
}
