// Readers of composite R objects for the statistics library: an ontology
// object (three list attributes) and a named list of double matrices.
// Malformed input is an internal fault, not a reported error.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <cpp11/sexp.hpp>

#include "r/stats_convert.h"

namespace quorvex::r::stats {

struct OntologyLists {
    std::unordered_map<std::string, StringSet> go_to_genes;  // term -> its genes
    std::unordered_map<std::string, StringVec> ancestry;     // term -> ancestors
    std::unordered_map<std::string, StringVec> levels;
};

// Reads the attributes "go_to_genes", "ancestry" and "levels" of `value`
// (attributes, not list elements); each must be a list of character vectors.
OntologyLists ontology_from_r_list(SEXP value);

// A name and an R double matrix, kept alive by the handle; read it with
// r_matrix_view.
struct NamedMatrix {
    std::string name;
    cpp11::sexp matrix;
};

// The list's elements in order; each must be a double matrix (two dims).
std::vector<NamedMatrix> named_matrices_from_r_list(SEXP list);

}  // namespace quorvex::r::stats
