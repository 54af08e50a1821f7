/*
 * Reads and writes the blitzGSEA null-model grid as a named R list, and maps gene sets and index
 * lists to native index vectors. parse_blitzgsea_null_model turns the list into a ParamMap, then
 * reads centred, the anchor sizes, five per-anchor vectors that must each match the anchor count,
 * and two scalars, returning at the first missing or mismatched entry.
 * blitzgsea_null_model_to_r_list writes the same nine names back. gene_sets_to_indices resolves
 * each set's members to positions in genes and drops sets that fall below min_size.
 * list_to_index_vecs checks a list of integer vectors and widens it.
 */
#include "r/stats_enrichment.h"

#include <algorithm>
#include <unordered_map>

#include <cpp11/sexp.hpp>

#include "core/fault.h"
#include "r/matrix.h"
#include "r/params.h"
#include "r/stats_convert.h"

namespace quorvex::r::stats {

namespace gsea = quorvex::stats;

GlueResult<std::vector<double>> null_model_numeric(const ParamMap& map, const std::string& key) {
    SEXP v = param_value(map, key);
    // Only a double vector is accepted; an integer vector with the same key also fails here.
    if (v == nullptr || TYPEOF(v) != REALSXP)
        return glue_error("The blitzGSEA null model is missing a numeric '" + key + "'.");
    const double* data = REAL(v);
    return std::vector<double>(data, data + Rf_xlength(v));
}

GlueResult<std::vector<double>> null_model_anchor_vector(const ParamMap& map, const std::string& key, std::size_t n) {
    auto v = null_model_numeric(map, key);
    // The missing-key error passes through unchanged.
    if (!v.ok()) return v;
    // e.g. 4 anchor sizes and 3 shape_pos values fail with a message naming both counts.
    if (v.value().size() != n)
        return glue_error("The blitzGSEA null model has " + std::to_string(v.value().size()) + " values for '" +
                          key + "' but " + std::to_string(n) + " anchor sizes.");
    return v;
}

GlueResult<double> null_model_scalar(const ParamMap& map, const std::string& key) {
    const auto v = read_real(param_value(map, key));
    if (!v) return glue_error("The blitzGSEA null model is missing a scalar '" + key + "'.");
    return *v;
}

GlueResult<gsea::NullModelGrid> parse_blitzgsea_null_model(SEXP list) {
    auto map_result = param_list_to_map_checked(list);
    // Errors from building the map pass through unchanged.
    if (!map_result.ok()) return core::make_err(std::move(map_result).error());
    const ParamMap& map = map_result.value();
    gsea::NullModelGrid g;
    const auto centred = read_logical(param_value(map, "centred"));
    if (!centred) return glue_error("The blitzGSEA null model is missing a logical 'centred'.");
    g.centred = *centred;
    auto anchors = null_model_numeric(map, "anchor_sizes");
    if (!anchors.ok()) return core::make_err(std::move(anchors).error());
    g.anchor_sizes = std::move(anchors).value();
    const std::size_t n = g.anchor_sizes.size();
    // The empty grid is refused here, before the per-anchor vectors are read.
    if (n == 0) return glue_error("The blitzGSEA null model has an empty anchor grid.");
    // The order of this table decides which missing or mismatched vector is reported first.
    const std::pair<const char*, std::vector<double>*> fields[] = {{"shape_pos", &g.shape_pos},
                                                                   {"scale_pos", &g.scale_pos},
                                                                   {"shape_neg", &g.shape_neg},
                                                                   {"scale_neg", &g.scale_neg},
                                                                   {"pos_ratio", &g.pos_ratio}};
    for (const auto& [key, out] : fields) {
        auto v = null_model_anchor_vector(map, key, n);
        if (!v.ok()) return core::make_err(std::move(v).error());
        *out = std::move(v).value();
    }
    auto ks_pos = null_model_scalar(map, "ks_pos");
    if (!ks_pos.ok()) return core::make_err(std::move(ks_pos).error());
    g.ks_pos = ks_pos.value();
    auto ks_neg = null_model_scalar(map, "ks_neg");
    if (!ks_neg.ok()) return core::make_err(std::move(ks_neg).error());
    g.ks_neg = ks_neg.value();
    return g;
}

namespace {
SEXP doubles_to_r(const std::vector<double>& v) {
    SEXP out = new_real_vector(v.size());
    std::copy(v.begin(), v.end(), REAL(out));
    return out;
}
}  // namespace

SEXP blitzgsea_null_model_to_r_list(const gsea::NullModelGrid& model) {
    const std::vector<const std::vector<double>*> vectors = {&model.anchor_sizes, &model.shape_pos,
                                                             &model.scale_pos,    &model.shape_neg,
                                                             &model.scale_neg,    &model.pos_ratio};
    // Holding each new R vector in a cpp11::sexp keeps it protected while the later ones are
    // allocated.
    std::vector<cpp11::sexp> held;
    held.reserve(9);
    for (const auto* v : vectors) held.emplace_back(doubles_to_r(*v));
    held.emplace_back(real_scalar(model.ks_pos));
    held.emplace_back(real_scalar(model.ks_neg));
    held.emplace_back(cpp11::safe[Rf_ScalarLogical](model.centred ? 1 : 0));
    std::vector<SEXP> values(held.begin(), held.end());
    // The names follow the push order above: the six vectors, then ks_pos, ks_neg and centred.
    return named_list({"anchor_sizes", "shape_pos", "scale_pos", "shape_neg", "scale_neg", "pos_ratio", "ks_pos",
                       "ks_neg", "centred"},
                      values);
}

GlueResult<GeneSetIndices> gene_sets_to_indices(const std::vector<std::string>& genes, SEXP gene_sets,
                                                std::size_t min_size) {
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(genes.size());
    // e.g. genes c("A","B","A") maps A to position 2.
    for (std::size_t i = 0; i < genes.size(); ++i) position[genes[i]] = i;  // the last position wins

    GeneSetIndices out;
    // NULL or an empty list yields no sets before any type check runs.
    if (gene_sets == R_NilValue || Rf_xlength(gene_sets) == 0) return out;
    QV_CHECK(TYPEOF(gene_sets) == VECSXP, "the gene sets are not an R list");
    SEXP names = Rf_getAttrib(gene_sets, R_NamesSymbol);
    QV_CHECK(TYPEOF(names) == STRSXP, "the gene-set list has no names");
    const std::vector<std::string> set_names = strings_to_vec(names);
    // Only as many sets as there are names are read.
    const std::size_t n = std::min(set_names.size(), static_cast<std::size_t>(Rf_xlength(gene_sets)));
    for (std::size_t s = 0; s < n; ++s) {
        const auto members = r_string_vector(VECTOR_ELT(gene_sets, static_cast<R_xlen_t>(s)));
        // Elements that are not character vectors, strings or factors are skipped rather than
        // reported.
        if (!members) continue;
        std::vector<std::size_t> idx;
        idx.reserve(members->size());
        for (const auto& g : *members) {
            const auto it = position.find(g);
            // Members missing from genes are dropped, while a repeated member adds its index again
            // and counts toward min_size.
            if (it != position.end()) idx.push_back(it->second);
        }
        // e.g. with min_size 5, a set matching 4 genes is dropped and its name is not recorded.
        if (idx.size() < min_size) continue;
        std::sort(idx.begin(), idx.end());
        out.names.push_back(set_names[s]);
        out.indices.push_back(std::move(idx));
    }
    return out;
}

std::vector<std::vector<std::uint64_t>> list_to_index_vecs(SEXP list) {
    const R_xlen_t n = list == R_NilValue ? 0 : Rf_xlength(list);
    // NULL or an empty list yields one empty vector, not zero vectors.
    if (n == 0) return {{}};
    QV_CHECK(TYPEOF(list) == VECSXP, "the index list is not an R list");
    std::vector<std::vector<std::uint64_t>> out(static_cast<std::size_t>(n));
    for (R_xlen_t e = 0; e < n; ++e) {
        SEXP el = VECTOR_ELT(list, e);
        const std::string where = "element " + std::to_string(e + 1) + " of the index list";
        // Type and value problems are internal faults, and their messages give 1-based element and
        // position numbers.
        QV_CHECK(TYPEOF(el) == INTSXP, where + " is not an integer vector");
        const int* v = INTEGER(el);
        const R_xlen_t len = Rf_xlength(el);
        auto& dst = out[static_cast<std::size_t>(e)];
        dst.reserve(static_cast<std::size_t>(len));
        for (R_xlen_t i = 0; i < len; ++i) {
            QV_CHECK(v[i] != NA_INTEGER, where + " holds NA at position " + std::to_string(i + 1));
            QV_CHECK(v[i] >= 0, where + " holds the negative index " + std::to_string(v[i]) + " at position " +
                                    std::to_string(i + 1));
            // Zero is accepted and each value is stored as given, with no base shift.
            dst.push_back(static_cast<std::uint64_t>(v[i]));
        }
    }
    return out;
}

}  // namespace quorvex::r::stats
