// R glue of the enrichment methods: the fitted null-model grid to and from
// its R list form, gene sets turned into sorted positions in a gene
// universe, and lists of integer index vectors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "r/stats_params.h"
#include "stats/null_model_grid.h"

namespace quorvex::r::stats {

// Every key is required; the first failing check is reported (its messages
// carry no "Invalid argument: " prefix).
GlueResult<quorvex::stats::NullModelGrid> parse_blitzgsea_null_model(SEXP list);

// The readers of parse_blitzgsea_null_model.
GlueResult<std::vector<double>> null_model_numeric(const ParamMap& map, const std::string& key);
GlueResult<std::vector<double>> null_model_anchor_vector(const ParamMap& map, const std::string& key, std::size_t n);
GlueResult<double> null_model_scalar(const ParamMap& map, const std::string& key);

// The R list form: one element per field, named as the field, in field
// order. The result is unprotected.
SEXP blitzgsea_null_model_to_r_list(const quorvex::stats::NullModelGrid& model);

// Kept set names and, for each, the ascending positions of its genes in
// `genes` (a repeated universe gene maps to its last position, a gene listed
// twice in a set counts twice, unknown genes are dropped). Elements that are
// not character vectors or factors are skipped; sets with fewer than
// `min_size` positions are dropped. A list without names is an internal
// fault.
struct GeneSetIndices {
    std::vector<std::string> names;
    std::vector<std::vector<std::size_t>> indices;
};
GlueResult<GeneSetIndices> gene_sets_to_indices(const std::vector<std::string>& genes, SEXP gene_sets,
                                                std::size_t min_size);

// One index vector per element, which must be an integer vector of
// non-negative values (no shift between 1- and 0-based numbering); an NA, a
// negative value or another element type is an internal fault naming the
// element. An empty list gives one empty index vector.
std::vector<std::vector<std::uint64_t>> list_to_index_vecs(SEXP list);

}  // namespace quorvex::r::stats
