/*
 * Converts R character vectors, factors, named lists and named double vectors into native strings,
 * vectors, sets and maps for the statistics code. Every list converter goes through walk_list,
 * which pairs each element with its name, and read_elements, which hands each element to a reader
 * and stops at the first one it rejects. That rejection comes back as a GlueResult error.
 * Malformed R objects, such as a non-list where a list is needed or a factor code outside its
 * levels, trip QV_CHECK instead. label_views collects string pointers on R's thread, so
 * copy_strings can give the worker pool nothing but byte copies.
 */
#include "r/stats_convert.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/fault.h"
#include "core/parallel.h"
#include "r/params.h"

namespace quorvex::r::stats {

namespace {

// Serves both as the name of an unnamed element and as the text of an NA string, so after
// conversion NA and the literal string "NA" cannot be told apart.
constexpr const char* kMissingName = "NA";

const char* string_element(SEXP s) { return s == NA_STRING ? kMissingName : CHAR(s); }

// TYPEOF is checked first so that INTEGER can later be read from any value this accepts.
bool is_factor(SEXP value) { return TYPEOF(value) == INTSXP && Rf_isFactor(value); }

// Pointers to the bytes of every label of a character vector or factor,
// gathered on R's thread.
std::vector<std::string_view> label_views(SEXP value) {
    // The views point into R's strings or at the static "NA" and copy no bytes, so they are valid
    // only while the R value lives.
    std::vector<std::string_view> out;
    if (TYPEOF(value) == STRSXP) {
        const R_xlen_t n = Rf_xlength(value);
        out.reserve(static_cast<std::size_t>(n));
        for (R_xlen_t i = 0; i < n; ++i) {
            SEXP s = STRING_ELT(value, i);
            out.emplace_back(s == NA_STRING ? std::string_view(kMissingName)
                                            : std::string_view(CHAR(s), static_cast<std::size_t>(LENGTH(s))));
        }
        return out;
    }
    // Any other type is an internal fault here, not a GlueResult error; r_string_vector filters
    // types before calling.
    QV_CHECK(is_factor(value), "expected a character vector or a factor");
    SEXP levels = Rf_getAttrib(value, R_LevelsSymbol);
    QV_CHECK(TYPEOF(levels) == STRSXP, "factor levels are not a character vector");
    const R_xlen_t n = Rf_xlength(value);
    const R_xlen_t n_levels = Rf_xlength(levels);
    const int* codes = INTEGER(value);
    out.reserve(static_cast<std::size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
        QV_CHECK(codes[i] != NA_INTEGER, "a factor element is NA");
        // Factor codes are 1-based: with levels c("a","b"), code 2 reads levels[1] = "b" and code
        // 3 trips this check.
        QV_CHECK(codes[i] >= 1 && codes[i] <= n_levels, "a factor code is outside its levels");
        SEXP s = STRING_ELT(levels, codes[i] - 1);
        // An NA level reads as "NA"; the view's length here comes from the C string, not from
        // LENGTH.
        out.emplace_back(string_element(s));
    }
    return out;
}

// Calls f(name, element) for the list's elements in order.
template <class F>
void walk_list(SEXP list, F&& f) {
    // NULL reads as an empty list, so every converter returns an empty result for it.
    if (list == R_NilValue) return;
    QV_CHECK(TYPEOF(list) == VECSXP, "expected an R list");
    SEXP names = Rf_getAttrib(list, R_NamesSymbol);
    const bool named = TYPEOF(names) == STRSXP;
    R_xlen_t n = Rf_xlength(list);
    // Names shorter than the list cut the walk short: a 5-element list with 3 names yields only 3
    // calls.
    if (named) n = std::min(n, Rf_xlength(names));
    for (R_xlen_t i = 0; i < n; ++i) {
        // Without a names attribute every element gets the name "NA", so the map converters keep
        // only the last element.
        const char* name = named ? string_element(STRING_ELT(names, i)) : kMissingName;
        // A false return from f ends the walk; read_elements uses this to stop at the first
        // failure.
        if (!f(std::string(name), VECTOR_ELT(list, i))) return;
    }
}

// Reads the list's elements in order: `read(element)` gives the element's
// value or nothing when it cannot be read, `keep(name, value)` stores it.
// Stops at the first unreadable element and returns `message(name)` for it.
template <class Read, class Message, class Keep>
std::optional<std::string> read_elements(SEXP list, Read&& read, Message&& message, Keep&& keep) {
    std::optional<std::string> failed;
    walk_list(list, [&](std::string name, SEXP el) {
        auto value = read(el);
        if (!value) {
            // Elements before the failing one were already handed to keep, so the caller's output
            // may be partly filled when a failure is returned.
            failed = message(name);
            return false;
        }
        keep(std::move(name), std::move(*value));
        return true;
    });
    return failed;
}

std::string vec_map_text(const std::string& name) {
    return "Failed to convert value for key '" + name + "' to string vector";
}

// Duplicate strings collapse into one entry and the vector's order is lost.
StringSet to_set(const StringVec& v) {
    StringSet s;
    s.reserve(v.size());
    for (const auto& x : v) s.insert(x);
    return s;
}

// Fills `out` from the list; the failure text of the first unreadable
// element, if any.
template <class Map>
std::optional<std::string> fill_string_set_map(SEXP list, Map& out) {
    // Only the unordered map has reserve; if constexpr keeps the call out of the std::map
    // instantiation, which would not compile with it.
    if constexpr (std::is_same_v<Map, std::unordered_map<std::string, StringSet>>)
        if (list != R_NilValue) out.reserve(static_cast<std::size_t>(Rf_xlength(list)));
    // Each element must be a character vector, a string element or a factor; anything else stops
    // with the vec_map_text message.
    return read_elements(list, r_string_vector, vec_map_text,
                         [&](std::string name, StringVec v) { out[std::move(name)] = to_set(v); });
}

template <class Map>
GlueResult<Map> string_set_map(SEXP list) {
    Map out;
    if (auto failed = fill_string_set_map(list, out)) return glue_error(std::move(*failed));
    return out;
}

template <class Outer, class Inner>
GlueResult<Outer> nested_set_map(SEXP list) {
    Outer out;
    // Same reason as in fill_string_set_map: std::map has no reserve.
    if constexpr (!std::is_same_v<Outer, std::map<std::string, Inner>>)
        if (list != R_NilValue) out.reserve(static_cast<std::size_t>(Rf_xlength(list)));
    // An element that is not a list fails with its own text; an inner list
    // with the text of its first unreadable element.
    std::optional<std::string> inner_failed;
    auto read = [&](SEXP el) -> std::optional<Inner> {
        // A non-list element fails with the "to list" text; NULL passes through and becomes an
        // empty inner map, because walk_list skips NULL.
        if (el != R_NilValue && TYPEOF(el) != VECSXP) return std::nullopt;
        Inner inner;
        // Earlier elements all succeeded, so when the type check above fails inner_failed is still
        // empty and message falls back to the list text.
        inner_failed = fill_string_set_map(el, inner);
        if (inner_failed) return std::nullopt;
        return inner;
    };
    auto message = [&](const std::string& name) {
        // An inner failure's text names the inner key, not the outer one.
        return inner_failed ? *inner_failed : "Failed to convert value for key '" + name + "' to list";
    };
    auto failed = read_elements(list, read, message,
                                [&](std::string name, Inner inner) { out[std::move(name)] = std::move(inner); });
    if (failed) return glue_error(std::move(*failed));
    return out;
}

}  // namespace

std::optional<StringVec> r_string_vector(SEXP value) {
    // A null pointer reads as nothing, and so does R NULL, whose type matches none of the cases
    // below.
    if (value == nullptr) return std::nullopt;
    // A lone CHARSXP becomes a one-string vector.
    if (TYPEOF(value) == CHARSXP) return StringVec{string_element(value)};
    if (TYPEOF(value) != STRSXP && !is_factor(value)) return std::nullopt;
    const auto views = label_views(value);
    // Copies the borrowed views into owned strings, so the result outlives the R value.
    return StringVec(views.begin(), views.end());
}

GlueResult<std::unordered_map<std::string, StringVec>> list_to_string_vec_map(SEXP list) {
    std::unordered_map<std::string, StringVec> out;
    if (list != R_NilValue) out.reserve(static_cast<std::size_t>(Rf_xlength(list)));
    auto failed = read_elements(list, r_string_vector, vec_map_text,
                                [&](std::string name, StringVec v) { out[std::move(name)] = std::move(v); });
    // On failure the partly filled map is dropped; only the message is returned.
    if (failed) return glue_error(*failed);
    return out;
}

GlueResult<std::vector<StringVec>> list_to_string_vecs(SEXP list) {
    std::vector<StringVec> out;
    // Names are dropped and every element is kept in list order, so repeated names do not collapse
    // here.
    auto failed = read_elements(
        list, r_string_vector,
        [](const std::string& name) { return "Failed to convert value to string vector at key '" + name + "'"; },
        [&](std::string, StringVec v) { out.push_back(std::move(v)); });
    if (failed) return glue_error(*failed);
    return out;
}

GlueResult<std::vector<StringSet>> list_to_string_sets(SEXP list) {
    std::vector<StringSet> out;
    // Each element becomes its own set, in list order; the names are discarded.
    auto failed = read_elements(list, r_string_vector, vec_map_text,
                                [&](std::string, StringVec v) { out.push_back(to_set(v)); });
    if (failed) return glue_error(*failed);
    return out;
}

GlueResult<std::map<std::string, StringSet>> list_to_sorted_string_set_map(SEXP list) {
    return string_set_map<std::map<std::string, StringSet>>(list);
}

GlueResult<std::unordered_map<std::string, StringSet>> list_to_string_set_map(SEXP list) {
    return string_set_map<std::unordered_map<std::string, StringSet>>(list);
}

GlueResult<std::map<std::string, std::map<std::string, StringSet>>> list_to_nested_sorted_set_map(SEXP list) {
    return nested_set_map<std::map<std::string, std::map<std::string, StringSet>>, std::map<std::string, StringSet>>(
        list);
}

GlueResult<std::unordered_map<std::string, std::unordered_map<std::string, StringSet>>> list_to_nested_set_map(
    SEXP list) {
    return nested_set_map<std::unordered_map<std::string, std::unordered_map<std::string, StringSet>>,
                          std::unordered_map<std::string, StringSet>>(list);
}

std::map<std::string, double> list_to_double_map(SEXP list) {
    std::map<std::string, double> out;
    walk_list(list, [&](std::string name, SEXP el) {
        // Any element read_real cannot read becomes 0.0, and the walk never stops early.
        out[std::move(name)] = read_real(el).value_or(0.0);
        return true;
    });
    return out;
}

const char* named_vector_error_display(NamedVectorError error) {
    switch (error) {
        case NamedVectorError::NotNumeric:
            return "Input is not a numeric vector";
        case NamedVectorError::NoNames:
            return "Vector has no names attribute";
        case NamedVectorError::MissingValues:
            return "Vector contains missing values";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

StringVec copy_strings(SEXP strings, std::size_t serial_below) {
    const std::vector<std::string_view> views = label_views(strings);
    StringVec out(views.size());
    // With the default threshold of 65536, 1,000 names are copied in this loop and 100,000 names
    // go to parallel_chunks.
    if (views.size() < serial_below) {
        for (std::size_t i = 0; i < views.size(); ++i) out[i].assign(views[i].data(), views[i].size());
        return out;
    }
    // Work is split into chunks of 4096; each call writes only out[lo..hi), and the views were
    // already gathered on R's thread.
    core::parallel_chunks(views.size(), 4096, [&](std::size_t, std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) out[i].assign(views[i].data(), views[i].size());
    });
    return out;
}

GlueResult<std::pair<StringVec, std::vector<double>>> named_numeric_vector(SEXP value) {
    if (value == nullptr || TYPEOF(value) != REALSXP)
        return glue_error(named_vector_error_display(NamedVectorError::NotNumeric));
    const double* data = REAL(value);
    // Values are copied and scanned before the names are looked at, so a NaN reports MissingValues
    // even when the vector has no names.
    std::vector<double> values(data, data + Rf_xlength(value));
    for (const double v : values)
        if (std::isnan(v)) return glue_error(named_vector_error_display(NamedVectorError::MissingValues));
    SEXP names = Rf_getAttrib(value, R_NamesSymbol);
    // Factor names are accepted as well; copy_strings reads both kinds through label_views.
    if (TYPEOF(names) != STRSXP && !is_factor(names))
        return glue_error(named_vector_error_display(NamedVectorError::NoNames));
    return std::make_pair(copy_strings(names), std::move(values));
}

// A threshold of the largest size_t means the serial loop is always taken.
StringVec strings_to_vec(SEXP strings) { return copy_strings(strings, static_cast<std::size_t>(-1)); }

std::vector<std::string_view> strings_to_views(SEXP strings) { return label_views(strings); }

std::vector<std::uint64_t> widen_indices(const std::vector<std::int32_t>& values) {
    std::vector<std::uint64_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(values[i]));
    return out;
}

}  // namespace quorvex::r::stats
