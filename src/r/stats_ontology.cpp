/*
 * Pulls the ontology's three list attributes into string maps and turns a named R list into name
 * and matrix pairs, checking each element's type. Any malformed piece ends in QV_CHECK with a
 * message naming the attribute or element.
 */
#include "r/stats_ontology.h"

#include <algorithm>

#include "core/fault.h"

namespace quorvex::r::stats {

namespace {

SEXP list_attribute(SEXP value, const char* name) {
    SEXP attr = Rf_getAttrib(value, Rf_install(name));
    QV_CHECK(attr != R_NilValue, std::string("the ontology has no attribute '") + name + "'");
    QV_CHECK(TYPEOF(attr) == VECSXP, std::string("the ontology attribute '") + name + "' is not a list");
    return attr;
}

template <class T>
T checked(GlueResult<T> r, const char* name) {
    // A failed conversion becomes a fault whose text puts the attribute name before the
    // converter's own message.
    QV_CHECK(r.ok(), std::string("the ontology attribute '") + name + "': " + r.error().text);
    return std::move(r).value();
}

}  // namespace

OntologyLists ontology_from_r_list(SEXP value) {
    SEXP go_to_genes = list_attribute(value, "go_to_genes");
    SEXP ancestry = list_attribute(value, "ancestry");
    SEXP levels = list_attribute(value, "levels");
    OntologyLists out;
    out.go_to_genes = checked(list_to_string_set_map(go_to_genes), "go_to_genes");
    out.ancestry = checked(list_to_string_vec_map(ancestry), "ancestry");
    out.levels = checked(list_to_string_vec_map(levels), "levels");
    return out;
}

std::vector<NamedMatrix> named_matrices_from_r_list(SEXP list) {
    std::vector<NamedMatrix> out;
    // NULL or an empty object returns before the list type is checked, so an empty value of any
    // type gives no matrices.
    if (list == R_NilValue || Rf_xlength(list) == 0) return out;
    QV_CHECK(TYPEOF(list) == VECSXP, "the matrix list is not an R list");
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    QV_CHECK(TYPEOF(names) == STRSXP, "the matrix list has no names");
    // Only positions that have a name are visited; elements beyond the end of the names vector are
    // not read.
    const R_xlen_t n = std::min(Rf_xlength(list), Rf_xlength(names));
    out.reserve(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP m = VECTOR_ELT(list, i);
        SEXP dim = Rf_getAttrib(m, R_DimSymbol);
        const std::string name = CHAR(STRING_ELT(names, i));
        QV_CHECK(TYPEOF(m) == REALSXP && TYPEOF(dim) == INTSXP && Rf_xlength(dim) == 2,
                 "the element '" + name + "' of the matrix list is not a double matrix");
        // The cpp11 handle keeps the R matrix protected while it lives, so the view can be taken
        // after this call returns.
        out.push_back(NamedMatrix{name, cpp11::sexp(m)});
    }
    return out;
}

}  // namespace quorvex::r::stats
