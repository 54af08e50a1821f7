// Parameter list of the t-SNE family (t-SNE, den-SNE, DREAMS).
#pragma once

#include <cstddef>

#include "embed/tsne_params.h"
#include "graph/density_params.h"
#include "r/params.h"

namespace quorvex::r {

// The record from the list and the routine's n_dim and perplexity. Negative
// integer keys, non-finite lr / theta / early_exag_factor /
// late_exag_factor, an lr <= 0 and an n_interp_points outside 1..10 are R
// errors naming the key.
template <class T>
embed::TsneParams<T> parse_tsne_params(SEXP list, std::size_t n_dim, T perplexity);

// Refuses a negative or non-finite var_shift with an R error naming the
// method ("densMAP", "den-SNE").
template <class T>
void check_density_params(const graph::DensityParams<T>& density, const char* method);

}  // namespace quorvex::r
