/*
 * Turns an R named list into a key-to-value map and reads typed scalars out of it for the
 * parameter records. param_map runs first. Each param_* reader looks a key up and hands the value,
 * or nullptr for a missing key, to the matching read_* function, which gives an empty optional
 * rather than an error for anything it cannot read. param_size adds the one hard check, which
 * refuses a negative integer. parse_knn_params builds one map and fills the neighbour settings
 * from it.
 */
#include "r/params.h"

namespace quorvex::r {

ParamMap param_map(SEXP list) {
    ParamMap map;
    // A NULL or any non-list argument gives an empty map, so every later lookup misses and the
    // record keeps its defaults.
    if (list == R_NilValue || TYPEOF(list) != VECSXP) return map;
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    // A list without a names attribute cannot be keyed, so it also yields an empty map.
    if (TYPEOF(names) != STRSXP) return map;
    const R_xlen_t n = Rf_xlength(list);
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP name = STRING_ELT(names, i);
        if (name == NA_STRING) continue;
        const char* key = CHAR(name);
        // Elements with an empty name are skipped like NA names, so they never become keys.
        if (key[0] == '\0') continue;
        // Assignment overwrites, so list(k = 1L, k = 2L) maps k to 2L. The map holds bare element
        // pointers, which stay valid only while the list itself is alive.
        map[key] = VECTOR_ELT(list, i);
    }
    return map;
}

namespace {
SEXP lookup(const ParamMap& map, const std::string& key) {
    const auto it = map.find(key);
    // nullptr marks an absent key, and each read_* function treats it as no value.
    return it == map.end() ? nullptr : it->second;
}
}  // namespace

std::optional<double> read_real(SEXP v) {
    // R_IsNA matches only R's NA, so an ordinary NaN passes as a value. An integer such as 5L has
    // the wrong type and is refused here, not converted.
    if (v == nullptr || TYPEOF(v) != REALSXP || Rf_xlength(v) != 1 || R_IsNA(REAL(v)[0])) return std::nullopt;
    return REAL(v)[0];
}

std::optional<std::int32_t> read_integer(SEXP v) {
    if (v == nullptr || TYPEOF(v) != INTSXP || Rf_xlength(v) != 1 || INTEGER(v)[0] == NA_INTEGER)
        return std::nullopt;
    return INTEGER(v)[0];
}

std::optional<bool> read_logical(SEXP v) {
    if (v == nullptr || TYPEOF(v) != LGLSXP || Rf_xlength(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
        return std::nullopt;
    // Any non-NA logical other than 0 reads as true.
    return LOGICAL(v)[0] != 0;
}

std::optional<std::string> read_string(SEXP v) {
    if (v == nullptr) return std::nullopt;
    if (TYPEOF(v) == SYMSXP) return std::string(CHAR(PRINTNAME(v)));
    // A lone string element and a character vector both turn an NA string into the text "NA", not
    // into no value, unlike the numeric readers.
    if (TYPEOF(v) == CHARSXP) return std::string(v == NA_STRING ? "NA" : CHAR(v));
    if (TYPEOF(v) != STRSXP || Rf_xlength(v) != 1) return std::nullopt;
    SEXP s = STRING_ELT(v, 0);
    return std::string(s == NA_STRING ? "NA" : CHAR(s));
}

std::optional<double> param_real(const ParamMap& map, const std::string& key) { return read_real(lookup(map, key)); }

std::optional<std::int32_t> param_integer(const ParamMap& map, const std::string& key) {
    return read_integer(lookup(map, key));
}

std::optional<bool> param_logical(const ParamMap& map, const std::string& key) {
    return read_logical(lookup(map, key));
}

std::optional<std::string> param_string(const ParamMap& map, const std::string& key) {
    return read_string(lookup(map, key));
}

std::optional<std::uint64_t> param_size(const ParamMap& map, const std::string& key) {
    const auto v = param_integer(map, key);
    if (!v) return std::nullopt;
    // Example: n_tree = -1L stops with "'n_tree' must be a non-negative integer, got -1". A double
    // such as 10 is not an integer vector, so it is ignored without an error.
    if (*v < 0) routine_error("'" + key + "' must be a non-negative integer, got " + std::to_string(*v));
    return static_cast<std::uint64_t>(*v);
}

template <class T>
KnnParams<T> parse_knn_params(SEXP list) {
    const ParamMap map = param_map(list);
    KnnParams<T> p;
    if (auto v = param_string(map, "dist_metric")) p.dist_metric = *v;
    if (auto v = param_size(map, "n_tree")) p.n_tree = *v;
    // This field takes the optional itself, so an absent key leaves it empty rather than keeping a
    // default. The same holds for ef_budget, n_list and n_probes.
    p.search_budget = param_size(map, "search_budget");
    if (auto v = param_size(map, "m")) p.m = *v;
    if (auto v = param_size(map, "ef_construction")) p.ef_construction = *v;
    if (auto v = param_size(map, "ef_search")) p.ef_search = *v;
    if (auto v = param_real(map, "diversify_prob")) p.diversify_prob = static_cast<T>(*v);
    if (auto v = param_real(map, "delta")) p.delta = static_cast<T>(*v);
    p.ef_budget = param_size(map, "ef_budget");
    if (auto v = param_logical(map, "extract_knn")) p.extract_knn = *v;
    if (auto v = param_real(map, "bt_budget")) p.bt_budget = static_cast<T>(*v);
    p.n_list = param_size(map, "n_list");
    p.n_probes = param_size(map, "n_probes");
    return p;
}

// These explicit instantiations are the only ones, because the template body is visible only in
// this file.
template KnnParams<float> parse_knn_params<float>(SEXP);
template KnnParams<double> parse_knn_params<double>(SEXP);

}  // namespace quorvex::r
