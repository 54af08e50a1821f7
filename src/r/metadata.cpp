/*
 * Holds the table of every routine the package exposes to R, each with its roxygen text, R name,
 * ordered arguments with type words, return type word, native entry and hidden flag.
 * get_quorvex_metadata copies the rows into RoutineRecord values and derives each C name by
 * prefixing "wrap__". metadata_list renders the records as a nested named R list; make_wrappers
 * renders those that are not hidden as R source, a roxygen block plus a .Call forwarder each. The
 * two extern "C" functions at the end run both inside run, and the table's order is the order of
 * both outputs.
 */
#include "r/metadata.h"

#include <cpp11/sexp.hpp>

#include "r/frame.h"
#include "r/convert.h"

namespace quorvex::r {

namespace {

// One table entry, copied field by field into a RoutineRecord; nothing in this file reads the type
// words in args or return_type, they are only passed on to the metadata list.
struct Row {
    // Roxygen text without comment marks, lines split by newlines; each line here begins with a
    // space, which lands right after the "#'" that make_wrappers adds.
    const char* doc;
    // Name of the generated R function; "wrap__" followed by it is the C name.
    const char* r_name;
    // The order is that of the R formals and of the values .Call hands to the entry.
    std::vector<RoutineArgument> args;
    // A word describing the result, such as "numeric_matrix_or_error" or "list", reported in the
    // metadata list only.
    const char* return_type;
    // The extern "C" function, stored as DL_FUNC, R's generic native routine pointer type.
    DL_FUNC entry;
    // Hidden routines appear in the metadata list but get no R wrapper from make_wrappers.
    bool hidden;
};

// Built anew on each call and returned by value, so every caller gets its own copy. Most embedding
// routines come in pairs, the second suffixed _from_knn and taking knn_data right after embd; the
// knn_data texts describe what knn_from_r_list in knn_list.cpp reads (integer k, 1-based integer
// indices) and contrast it with rs_approx_nearest_neighbours, whose list knn_result_to_r_list
// writes with 0-based indices and k as a double, which is why they tell users to add 1 to the
// indices and store k as an integer.
std::vector<Row> rows() {
    // Each args list must match its wrap__ function's parameters position by position, because the
    // generated R function passes its formals to .Call in exactly this order; rs_umap's n_dim, for
    // example, is the second value its entry receives. verbose is a "count" for the embeddings and
    // the neighbour search but a "logical" for both k-means routines, so R callers pass 0, 1 or 2
    // to the former and TRUE or FALSE to the latter. The last two rows are hidden housekeeping
    // routines.
    return {
        {" UMAP implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n A fast implementation of UMAP (uniform manifold approximation and projection).\n\n @param embd Numeric matrix of samples x features.\n @param n_dim Integer. Number of output dimensions.\n @param min_dist Numeric. The minimum distance between embedded points.\n @param spread Numeric. The spread parameter (scale of embedded points).\n @param k Integer. Number of nearest neighbours.\n @param umap_params Named list of the UMAP parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The UMAP embedding (samples x n_dim).\n\n @export",
         "rs_umap",
         {{"embd", "numeric_matrix"}, {"n_dim", "count"}, {"min_dist", "double"}, {"spread", "double"}, {"k", "count"}, {"umap_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_umap),
         false},
        {" UMAP implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n A fast implementation of UMAP on a pre-computed kNN graph; `knn_data$k` must equal `k`.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_dim Integer. Number of output dimensions.\n @param min_dist Numeric. The minimum distance between embedded points.\n @param spread Numeric. The spread parameter (scale of embedded points).\n @param k Integer. Number of nearest neighbours.\n @param umap_params Named list of the UMAP parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The UMAP embedding (samples x n_dim).\n\n @export",
         "rs_umap_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_dim", "count"}, {"min_dist", "double"}, {"spread", "double"}, {"k", "count"}, {"umap_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_umap_from_knn),
         false},
        {" ForceAtlas2 implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Builds the fuzzy union graph of UMAP from the data and lays it out with ForceAtlas2.\n\n @param embd Numeric matrix of samples x features.\n @param k Integer. Number of nearest neighbours.\n @param fa2_params Named list of the ForceAtlas2 (kNN search, graph and optimisation) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The layout (samples x 2).\n\n @export",
         "rs_forceatlas2",
         {{"embd", "numeric_matrix"}, {"k", "count"}, {"fa2_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_forceatlas2),
         false},
        {" ForceAtlas2 implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n ForceAtlas2 layout of the fuzzy union graph built from a pre-computed kNN graph.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param k Integer. Number of nearest neighbours.\n @param fa2_params Named list of the ForceAtlas2 (kNN search, graph and optimisation) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The layout (samples x 2).\n\n @export",
         "rs_forceatlas2_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"k", "count"}, {"fa2_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_forceatlas2_from_knn),
         false},
        {" ForceAtlas2 on a pre-computed graph\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Lays out a caller-supplied undirected graph with ForceAtlas2. Each edge is given once; the reverse direction is added internally.\n\n @param from Integer vector. 1-based source vertex of each edge.\n @param to Integer vector. 1-based target vertex of each edge.\n @param weight Numeric vector. Edge weights.\n @param n Integer. Number of vertices.\n @param init Optional n x 2 numeric matrix: the start layout (NULL: random).\n @param fa2_params Named list of the ForceAtlas2 (kNN search, graph and optimisation) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The layout (n x 2).\n\n @export",
         "rs_forceatlas2_from_graph",
         {{"from", "integer_vector"}, {"to", "integer_vector"}, {"weight", "double_vector"}, {"n", "count"}, {"init", "nullable_numeric_matrix"}, {"fa2_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_forceatlas2_from_graph),
         false},
        {" tSNE implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n t-SNE with a choice of gradient approximation: \"bh\" (Barnes-Hut, faster on smaller data), \"fft\" or its three-kernel variant \"fft_3k\" (large data).\n\n @param embd Numeric matrix of samples x features.\n @param n_dim Integer. Number of output dimensions (must be 2).\n @param perplexity Numeric. The perplexity.\n @param approx_type String. One of \"bh\", \"bh_qd\", \"fft\", \"fft_3k\".\n @param tsne_params Named list of the t-SNE parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The t-SNE embedding (samples x 2).\n\n @export",
         "rs_tsne",
         {{"embd", "numeric_matrix"}, {"n_dim", "count"}, {"perplexity", "double"}, {"approx_type", "string"}, {"tsne_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_tsne),
         false},
        {" tSNE implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n t-SNE on a pre-computed kNN graph.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_dim Integer. Number of output dimensions.\n @param perplexity Numeric. The perplexity.\n @param approx_type String. One of \"bh\", \"bh_qd\", \"fft\", \"fft_3k\".\n @param tsne_params Named list of the t-SNE parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The t-SNE embedding (samples x 2).\n\n @export",
         "rs_tsne_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_dim", "count"}, {"perplexity", "double"}, {"approx_type", "string"}, {"tsne_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_tsne_from_knn),
         false},
        {" densMAP implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n UMAP with a density-preserving term: tight clusters stay tight and diffuse ones stay diffuse. `lambda = 0` recovers plain UMAP.\n\n @param embd Numeric matrix of samples x features.\n @param n_dim Integer. Number of output dimensions.\n @param min_dist Numeric. The minimum distance between embedded points.\n @param spread Numeric. The spread parameter (scale of embedded points).\n @param k Integer. Number of nearest neighbours.\n @param densmap_params Named list of the densMAP (the UMAP keys plus `lambda`, `frac`, `var_shift`) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The densMAP embedding (samples x n_dim).\n\n @references Narayan, Berger and Cho (2021), Assessing single-cell transcriptomic variability through density-preserving data visualization. Nature Biotechnology 39, 765-774.\n\n @export",
         "rs_densmap",
         {{"embd", "numeric_matrix"}, {"n_dim", "count"}, {"min_dist", "double"}, {"spread", "double"}, {"k", "count"}, {"densmap_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_densmap),
         false},
        {" densMAP implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n densMAP on a pre-computed kNN graph. `lambda = 0` recovers plain UMAP.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_dim Integer. Number of output dimensions.\n @param min_dist Numeric. The minimum distance between embedded points.\n @param spread Numeric. The spread parameter (scale of embedded points).\n @param k Integer. Number of nearest neighbours.\n @param densmap_params Named list of the densMAP (the UMAP keys plus `lambda`, `frac`, `var_shift`) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The densMAP embedding (samples x n_dim).\n\n @references Narayan, Berger and Cho (2021), Assessing single-cell transcriptomic variability through density-preserving data visualization. Nature Biotechnology 39, 765-774.\n\n @export",
         "rs_densmap_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_dim", "count"}, {"min_dist", "double"}, {"spread", "double"}, {"k", "count"}, {"densmap_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_densmap_from_knn),
         false},
        {" den-SNE implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n t-SNE with a density-preserving term.\n\n @param embd Numeric matrix of samples x features.\n @param n_dim Integer. Number of output dimensions.\n @param perplexity Numeric. The perplexity.\n @param approx_type String. One of \"bh\", \"bh_qd\", \"fft\", \"fft_3k\".\n @param densne_params Named list of the den-SNE (the t-SNE keys plus `lambda`, `frac`, `var_shift`) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The den-SNE embedding (samples x 2).\n\n @references Narayan, Berger and Cho (2021), Assessing single-cell transcriptomic variability through density-preserving data visualization. Nature Biotechnology 39, 765-774.\n\n @export",
         "rs_densne",
         {{"embd", "numeric_matrix"}, {"n_dim", "count"}, {"perplexity", "double"}, {"approx_type", "string"}, {"densne_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_densne),
         false},
        {" den-SNE implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n den-SNE on a pre-computed kNN graph.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_dim Integer. Number of output dimensions.\n @param perplexity Numeric. The perplexity.\n @param approx_type String. One of \"bh\", \"bh_qd\", \"fft\", \"fft_3k\".\n @param densne_params Named list of the den-SNE (the t-SNE keys plus `lambda`, `frac`, `var_shift`) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The den-SNE embedding (samples x 2).\n\n @references Narayan, Berger and Cho (2021), Assessing single-cell transcriptomic variability through density-preserving data visualization. Nature Biotechnology 39, 765-774.\n\n @export",
         "rs_densne_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_dim", "count"}, {"perplexity", "double"}, {"approx_type", "string"}, {"densne_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_densne_from_knn),
         false},
        {" DREAMS implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n t-SNE pulled towards a global reference embedding (the first two principal components unless one is supplied). `lambda = 0` gives plain t-SNE, `lambda = 1` the reference.\n\n @param embd Numeric matrix of samples x features.\n @param reference Optional samples x 2 numeric matrix. NULL uses the first two principal components.\n @param n_dim Integer. Number of output dimensions (must be 2).\n @param perplexity Numeric. The perplexity.\n @param approx_type String. One of \"bh\", \"bh_qd\", \"fft\", \"fft_3k\".\n @param dreams_params Named list of the DREAMS (the t-SNE keys plus `lambda`) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The DREAMS embedding (samples x 2).\n\n @references DREAMS: preserving both local and global structure in dimensionality reduction (preprint, 2025).\n\n @export",
         "rs_dreams",
         {{"embd", "numeric_matrix"}, {"reference", "nullable_numeric_matrix"}, {"n_dim", "count"}, {"perplexity", "double"}, {"approx_type", "string"}, {"dreams_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_dreams),
         false},
        {" DREAMS implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n DREAMS on a pre-computed kNN graph.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param reference Optional samples x 2 numeric matrix. NULL uses the first two principal components.\n @param n_dim Integer. Number of output dimensions.\n @param perplexity Numeric. The perplexity.\n @param approx_type String. One of \"bh\", \"bh_qd\", \"fft\", \"fft_3k\".\n @param dreams_params Named list of the DREAMS (the t-SNE keys plus `lambda`) parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The DREAMS embedding (samples x 2).\n\n @references DREAMS: preserving both local and global structure in dimensionality reduction (preprint, 2025).\n\n @export",
         "rs_dreams_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"reference", "nullable_numeric_matrix"}, {"n_dim", "count"}, {"perplexity", "double"}, {"approx_type", "string"}, {"dreams_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_dreams_from_knn),
         false},
        {" Run PHATE dimensionality reduction\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n PHATE (potential of heat-diffusion for affinity-based transition embedding). Only `n_dim = 2` is supported.\n\n @param embd Numeric matrix of samples x features.\n @param n_dim Integer. Number of output dimensions.\n @param k Integer. Number of nearest neighbours.\n @param phate_params Named list of the PHATE parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The embedding (samples x n_dim).\n\n @export",
         "rs_phate",
         {{"embd", "numeric_matrix"}, {"n_dim", "count"}, {"k", "count"}, {"phate_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_phate),
         false},
        {" Run PHATE dimensionality reduction from a precomputed kNN graph\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n PHATE on a pre-computed kNN graph; `k` must match the k used to build `knn_data`. Only `n_dim = 2` is supported.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_dim Integer. Number of output dimensions.\n @param k Integer. Number of nearest neighbours; must match the k used to build `knn_data`.\n @param phate_params Named list of the PHATE parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The embedding (samples x n_dim).\n\n @export",
         "rs_phate_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_dim", "count"}, {"k", "count"}, {"phate_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_phate_from_knn),
         false},
        {" PaCMAP implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n PaCMAP (pairwise controlled manifold approximation).\n\n @param embd Numeric matrix of samples x features.\n @param n_dim Integer. Number of output dimensions.\n @param pacmap_params Named list of the PaCMAP parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The PaCMAP embedding (samples x n_dim).\n\n @export",
         "rs_pacmap",
         {{"embd", "numeric_matrix"}, {"n_dim", "count"}, {"pacmap_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_pacmap),
         false},
        {" PaCMAP implementation with pre-computed kNN\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n PaCMAP on a pre-computed kNN graph.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_dim Integer. Number of output dimensions.\n @param pacmap_params Named list of the PaCMAP parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The PaCMAP embedding (samples x n_dim).\n\n @export",
         "rs_pacmap_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_dim", "count"}, {"pacmap_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_pacmap_from_knn),
         false},
        {" Diffusion maps implementation\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Diffusion maps.\n\n @param embd Numeric matrix of samples x features.\n @param n_dim Integer. Number of output dimensions.\n @param k Integer. Number of nearest neighbours.\n @param dm_params Named list of the diffusion-map parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The embedding (samples x n_dim).\n\n @export",
         "rs_diffusion_maps",
         {{"embd", "numeric_matrix"}, {"n_dim", "count"}, {"k", "count"}, {"dm_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_diffusion_maps),
         false},
        {" Diffusion maps implementation with pre-computed kNN\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Diffusion maps on a pre-computed kNN graph.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_dim Integer. Number of output dimensions.\n @param k Integer. Number of nearest neighbours.\n @param dm_params Named list of the diffusion-map parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns The embedding (samples x n_dim).\n\n @export",
         "rs_diffusion_maps_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_dim", "count"}, {"k", "count"}, {"dm_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "numeric_matrix_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_diffusion_maps_from_knn),
         false},
        {" EVoC clustering\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n EVoC: layered density-based clustering of embedding vectors.\n\n @param embd Numeric matrix of samples x features.\n @param n_neighbours Integer. Number of neighbours for the graph construction.\n @param evoc_params Named list of the EVoC parameters.\n @param return_knn Logical. Whether to return the kNN graph.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns A named list with `evoc_res` (cluster layers, membership strengths, persistence scores) and `knn` (the kNN graph, or NULL).\n\n @export",
         "rs_evoc",
         {{"embd", "numeric_matrix"}, {"n_neighbours", "count"}, {"evoc_params", "list"}, {"return_knn", "logical"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "list_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_evoc),
         false},
        {" EVoC clustering from pre-computed kNN\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n EVoC clustering on a pre-computed kNN graph.\n\n @param embd Numeric matrix of samples x features.\n @param knn_data A `NearestNeighbours` list with `k` (integer), `indices` (integer, 1-based, k per sample, flat) and `dist` (double). The output of [rs_approx_nearest_neighbours()] becomes one after adding 1 to its 0-based `indices` and storing `k` as an integer.\n @param n_neighbours Integer. Number of neighbours for the graph construction.\n @param evoc_params Named list of the EVoC parameters.\n @param seed Integer. Seed for reproducibility.\n @param use_high_precision Optional logical. TRUE computes in 64-bit, FALSE in 32-bit floating point; NULL chooses 64-bit for more than 100000 samples.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns Cluster layers, membership strengths, persistence scores and the kNN graph.\n\n @export",
         "rs_evoc_from_knn",
         {{"embd", "numeric_matrix"}, {"knn_data", "list"}, {"n_neighbours", "count"}, {"evoc_params", "list"}, {"seed", "count"}, {"use_high_precision", "nullable_logical"}, {"verbose", "count"}},
         "list_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_evoc_from_knn),
         false},
        {" K-means clustering (full)\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Lloyd's k-means with SIMD or matrix-product acceleration, chosen by dimensionality.\n\n @param data Numeric matrix of samples x features.\n @param k Integer. Number of clusters.\n @param kmeans_params Named list of the k-means parameters.\n @param seed Integer. Seed for reproducibility.\n @param verbose Logical. Print progress.\n\n @returns A list with `centroids` (k x features) and `assignments` (one 0-based centroid index per sample).\n\n @export",
         "rs_k_means",
         {{"data", "numeric_matrix"}, {"k", "count"}, {"kmeans_params", "list"}, {"seed", "count"}, {"verbose", "logical"}},
         "list_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_k_means),
         false},
        {" Mini-batch k-means clustering\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Mini-batch k-means, useful when over-clustering large data.\n\n @param data Numeric matrix of samples x features.\n @param k Integer. Number of clusters.\n @param kmeans_params Named list of the k-means parameters.\n @param seed Integer. Seed for reproducibility.\n @param verbose Logical. Print progress.\n\n @returns A list with `centroids` (k x features) and `assignments` (one 0-based centroid index per sample).\n\n @export",
         "rs_k_means_mini_batch",
         {{"data", "numeric_matrix"}, {"k", "count"}, {"kmeans_params", "list"}, {"seed", "count"}, {"verbose", "logical"}},
         "list_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_k_means_mini_batch),
         false},
        {" Wrapper around some nearest neighbour searches from the pindrel library\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Interface to the exact and approximate nearest-neighbour searches. Each sample's own index is removed from its row. `k` must be below the number of samples; `k = 0` gives empty rows. An unrecognised `dist_metric` falls back to squared Euclidean distances (with a warning), which are returned squared. With `dist_metric` \"cosine\", the \"kmknn\" method puts a sample of norm 0 at distance 0.5 from the others (the other methods at 1). Every method answers a sample holding an infinite value as the exhaustive search does: it is at distance `Inf` from every finite sample (ties by sample order), and NaN distances come last.\n\n @param data Numeric matrix of samples x features.\n @param k Integer. Number of nearest neighbours.\n @param ann_method String. One of \"exhaustive\", \"kmknn\", \"ivf\", \"hnsw\", \"balltree\", \"annoy\", \"nndescent\".\n @param ann_params Named list of the neighbour-search parameters.\n @param seed Integer. Seed for reproducibility.\n @param verbose Integer. 0 silent, 1 normal, 2 detailed.\n\n @returns A list with `indices` (flat, 0-based, k per sample), `dist` (flat), `k` and `n`.\n\n @export",
         "rs_approx_nearest_neighbours",
         {{"data", "numeric_matrix"}, {"k", "count"}, {"ann_method", "string"}, {"ann_params", "list"}, {"seed", "count"}, {"verbose", "count"}},
         "list_or_error",
         reinterpret_cast<DL_FUNC>(&wrap__rs_approx_nearest_neighbours),
         false},
        {" Generates Swiss roll data\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Swiss roll for testing manifold learning.\n\n @param n_samples Integer. Number of samples.\n @param noise Numeric. Noise level.\n @param seed Integer. Seed for reproducibility.\n\n @returns The data (n_samples x 3).\n\n @export",
         "rs_data_swiss_roll",
         {{"n_samples", "count"}, {"noise", "double"}, {"seed", "count"}},
         "numeric_matrix",
         reinterpret_cast<DL_FUNC>(&wrap__rs_data_swiss_roll),
         false},
        {" Generates biased Swiss roll data\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Swiss roll with a sampling bias along its length.\n\n @param n_samples Integer. Number of samples.\n @param noise Numeric. Noise level.\n @param bias Numeric. Sampling bias along t: 0 is uniform, higher values concentrate samples at the inner end (2.5 mirrors the accumulation of trajectory data).\n @param seed Integer. Seed for reproducibility.\n\n @returns The data (n_samples x 3).\n\n @export",
         "rs_data_biased_swiss_roll",
         {{"n_samples", "count"}, {"noise", "double"}, {"bias", "double"}, {"seed", "count"}},
         "numeric_matrix",
         reinterpret_cast<DL_FUNC>(&wrap__rs_data_biased_swiss_roll),
         false},
        {" Generates clustered data\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Data with a clear cluster structure.\n\n @param n_samples Integer. Number of samples.\n @param dim Integer. Dimensionality.\n @param n_clusters Integer. Number of clusters.\n @param seed Integer. Seed for reproducibility.\n\n @returns A list with `data` and `clusters` (0-based).\n\n @export",
         "rs_data_clusters",
         {{"n_samples", "count"}, {"dim", "count"}, {"n_clusters", "count"}, {"seed", "count"}},
         "list",
         reinterpret_cast<DL_FUNC>(&wrap__rs_data_clusters),
         false},
        {" Generates tree-like data with branches\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Tree-like data simulating a trajectory.\n\n @param n_samples Integer. Number of samples.\n @param dim Integer. Dimensionality.\n @param topology String. One of \"bifurcation\", \"linear\", \"combination\".\n @param cell_trajectories NULL or a named list of three equal-length vectors: `parent` (integer, NA for the root, 0-based), `split_at` (fraction along the parent where the branch starts) and `length` (branch length). Overrides `topology`.\n @param noise Numeric. Noise level.\n @param seed Integer. Seed for reproducibility.\n\n @returns A list with `data` and `branches` (0-based).\n\n @export",
         "rs_data_trajectory",
         {{"n_samples", "count"}, {"dim", "count"}, {"topology", "string"}, {"cell_trajectories", "nullable_list"}, {"noise", "double"}, {"seed", "count"}},
         "list",
         reinterpret_cast<DL_FUNC>(&wrap__rs_data_trajectory),
         false},
        {" Generate hierarchical cluster data\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n A two-level cluster hierarchy: `n_supergroups` groups of `n_subclusts` tight subclusters. The returned sample count can be slightly below `n_samples` when it is not divisible by their product.\n\n @param n_samples Integer. Number of samples.\n @param dim Integer. Dimensionality.\n @param n_supergroups Integer. Number of super groups (e.g. 3).\n @param n_subclusts Integer. Number of subclusters per super group (e.g. 3).\n @param supergroup_spread Numeric. Spread of the super group centres (e.g. 15.0).\n @param subcluster_spread Numeric. Spread of the subcluster centres (e.g. 2.0).\n @param point_std Numeric. Standard deviation of the points (e.g. 0.4).\n @param seed Integer. Seed for reproducibility.\n\n @returns A list with `data` (samples x dim), `supergroup` and `subgroup` labels (0-based).\n\n @export",
         "rs_data_hierarchical",
         {{"n_samples", "count"}, {"dim", "count"}, {"n_supergroups", "count"}, {"n_subclusts", "count"}, {"supergroup_spread", "double"}, {"subcluster_spread", "double"}, {"point_std", "double"}, {"seed", "count"}},
         "list",
         reinterpret_cast<DL_FUNC>(&wrap__rs_data_hierarchical),
         false},
        {" Check cluster separation in an embedding\n\n @param embd Numeric matrix of samples x features.\n @param cluster_membership Integer vector. Zero-indexed cluster labels, one per sample.\n\n @returns A list with `within_dists` and `between_dists`.\n\n @export\n @keywords internal",
         "rs_check_cluster_separation",
         {{"embd", "numeric_matrix"}, {"cluster_membership", "integer_vector"}},
         "list",
         reinterpret_cast<DL_FUNC>(&wrap__rs_check_cluster_separation),
         false},
        {" Adjusted Rand index\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Adjusted Rand index of two membership vectors.\n\n @param cluster_membership_a Integer vector. First membership vector.\n @param cluster_membership_b Integer vector. Second membership vector.\n\n @returns The adjusted Rand index.\n\n @export",
         "rs_ari",
         {{"cluster_membership_a", "integer_vector"}, {"cluster_membership_b", "integer_vector"}},
         "double",
         reinterpret_cast<DL_FUNC>(&wrap__rs_ari),
         false},
        {" Calculates the cluster silhouette scores\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n Silhouette scores with mean squared Euclidean distances for a(i) and b(i), computed in closed form without a pairwise distance matrix. Values run higher than plain-Euclidean silhouettes; signs agree.\n\n @param data Numeric matrix of samples x features.\n @param cluster_membership Integer vector. Zero-indexed cluster labels, one per sample.\n\n @returns A list with `mean_silhouette` and `silhouette_scores` (one per sample).\n\n @export",
         "rs_silhouette_score",
         {{"data", "numeric_matrix"}, {"cluster_membership", "integer_vector"}},
         "list",
         reinterpret_cast<DL_FUNC>(&wrap__rs_silhouette_score),
         false},
        {" Calculates the inertia for k-means clustering\n\n @description\n `r lifecycle::badge(\"experimental\")`\n\n k-means inertia from data, centroids and memberships.\n\n @param data Numeric matrix of samples x features.\n @param centroids Numeric matrix of centroids (k x features).\n @param cluster_membership Integer vector. Zero-indexed cluster labels, one per sample.\n\n @returns The inertia (sum of squared distances of samples to their centroids).\n\n @export",
         "rs_inertia",
         {{"data", "numeric_matrix"}, {"centroids", "numeric_matrix"}, {"cluster_membership", "integer_vector"}},
         "double",
         reinterpret_cast<DL_FUNC>(&wrap__rs_inertia),
         false},
        {" Metadata access function.", "get_quorvex_metadata", {}, "metadata_list",
         reinterpret_cast<DL_FUNC>(&wrap__get_quorvex_metadata), true},
        {" Wrapper generator.", "make_quorvex_wrappers",
         {{"use_symbols", "logical"}, {"package_name", "string"}}, "string",
         reinterpret_cast<DL_FUNC>(&wrap__make_quorvex_wrappers), true},
    };
}

}  // namespace

// Copies each row into a RoutineRecord in table order; the brace list fills RoutineRecord's
// members in declaration order, so they must stay doc, r_name, c_name, args, return_type, entry,
// hidden. The C name is derived, not stored: rs_umap gets "wrap__rs_umap", the same function its
// entry points to.
std::vector<RoutineRecord> get_quorvex_metadata() {
    std::vector<RoutineRecord> table;
    // rows() returns a temporary that the range-for keeps alive for the whole loop; each record
    // takes its values from the row while it exists, and doc and r_name point to string literals.
    for (auto& row : rows())
        table.push_back({row.doc, row.r_name, std::string("wrap__") + row.r_name, row.args, row.return_type, row.entry,
                         row.hidden});
    return table;
}

// Emits R source for every record that is not hidden, in table order, with one empty line between
// entries. For rs_ari, use_symbols false and package "quorvex", the code line is rs_ari <-
// function(cluster_membership_a, cluster_membership_b) .Call("wrap__rs_ari", cluster_membership_a,
// cluster_membership_b, PACKAGE = "quorvex").
std::string make_wrappers(const std::vector<RoutineRecord>& table, bool use_symbols, const std::string& package) {
    std::string out;
    // Tracks emitted records only, so a hidden first record adds no empty line and the output
    // never begins with one.
    bool first = true;
    for (const auto& rec : table) {
        // A hidden record contributes nothing, not even a separator.
        if (rec.hidden) continue;
        // The previous entry already ends in a newline, so one more leaves exactly one empty line
        // between entries.
        if (!first) out += "\n";
        first = false;
        // Marks the first doc line; the loop adds "#'" after every newline in the doc.
        out += "#'";
        for (const char c : rec.doc) {
            out += c;
            // A doc "A\n\nB" becomes the lines "#'A", "#'" and "#'B"; the table's texts start each
            // line with a space, giving "#' A". A doc ending in a newline would leave a final bare
            // "#'".
            if (c == '\n') out += "#'";
        }
        // Ends the last doc line so the function definition starts on its own line.
        out += "\n";
        std::string names;
        // Formals joined with ", " in args order; a routine without arguments gives an empty
        // string and function().
        for (std::size_t i = 0; i < rec.args.size(); ++i) names += (i ? ", " : "") + rec.args[i].name;
        // The body is a single .Call expression, so each generated function returns whatever its
        // native entry returns.
        out += rec.r_name + " <- function(" + names + ") .Call(";
        // With use_symbols the C name is written unquoted, so R evaluates it as a variable that
        // must resolve to the native symbol object where the wrapper runs; otherwise it is a
        // quoted name that .Call looks up by string.
        out += use_symbols ? rec.c_name : "\"" + rec.c_name + "\"";
        // The formals are forwarded positionally in the same order; the comma is written only when
        // there is at least one.
        if (!names.empty()) out += ", " + names;
        // PACKAGE is added only to the quoted-name form, restricting .Call's lookup to that
        // package's shared library; the name is inserted as given between double quotes.
        if (!use_symbols) out += ", PACKAGE = \"" + package + "\"";
        out += ")\n";
    }
    // An empty table, or one where every record is hidden, gives an empty string.
    return out;
}

namespace {

// Rf_mkString marks the text in the native encoding, unlike named_list in matrix.cpp, which marks
// UTF-8; the result is unprotected, so each caller here holds it in a cpp11::sexp at once.
SEXP mk_string(const std::string& s) { return cpp11::safe[Rf_mkString](s.c_str()); }

// Counterpart of named_list in matrix.cpp taking name/value pairs; the values must already be
// protected, and the returned list is unprotected until the caller holds or stores it.
SEXP named(std::vector<std::pair<const char*, SEXP>> items) {
    // list and names stay protected while the Rf_mkChar calls below allocate.
    cpp11::sexp list = cpp11::safe[Rf_allocVector](VECSXP, static_cast<R_xlen_t>(items.size()));
    cpp11::sexp names = cpp11::safe[Rf_allocVector](STRSXP, static_cast<R_xlen_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Paired by position: item i's name labels item i's value.
        SET_VECTOR_ELT(list, static_cast<R_xlen_t>(i), items[i].second);
        // Rf_mkChar marks the names native rather than UTF-8; every name passed in this file is a
        // plain ASCII literal.
        SET_STRING_ELT(names, static_cast<R_xlen_t>(i), cpp11::safe[Rf_mkChar](items[i].first));
    }
    Rf_setAttrib(list, R_NamesSymbol, names);
    return list;
}

// Builds list(name = "quorvex", functions = ..., impls = list()); each element of functions is a
// named list of doc, native_name, mod_name, r_name, c_name, args, return_type, hidden and
// invisible, and args holds one list(name, arg_type) per argument. native_name, mod_name and
// r_name all hold the R name, invisible is NA for every routine, and impls is always empty.
SEXP metadata_list() {
    // Hidden records are included; the flag only matters to make_wrappers.
    const auto table = get_quorvex_metadata();
    // Allocated and protected before the loop; each entry is stored into it as soon as it is
    // built, which keeps it reachable while later entries allocate.
    cpp11::sexp functions = cpp11::safe[Rf_allocVector](VECSXP, static_cast<R_xlen_t>(table.size()));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& rec = table[i];
        // One slot per argument in table order; a routine without arguments gets a zero-length
        // list.
        cpp11::sexp args = cpp11::safe[Rf_allocVector](VECSXP, static_cast<R_xlen_t>(rec.args.size()));
        for (std::size_t a = 0; a < rec.args.size(); ++a) {
            cpp11::sexp nm = mk_string(rec.args[a].name);
            cpp11::sexp ty = mk_string(rec.args[a].arg_type);
            // The pair list goes straight into args, which is protected, so it needs no handle of
            // its own; nm and ty stay protected until the end of this iteration.
            SET_VECTOR_ELT(args, static_cast<R_xlen_t>(a), named({{"name", nm}, {"arg_type", ty}}));
        }
        // Every part of the entry is held in a cpp11::sexp before named allocates the entry list.
        cpp11::sexp doc = mk_string(rec.doc);
        cpp11::sexp rn = mk_string(rec.r_name);
        cpp11::sexp cn = mk_string(rec.c_name);
        cpp11::sexp rt = mk_string(rec.return_type);
        // Rf_ScalarLogical takes R's TRUE/FALSE ints, hence the conversion from bool.
        cpp11::sexp hidden = cpp11::safe[Rf_ScalarLogical](rec.hidden ? TRUE : FALSE);
        // NA for every routine, since the table records no visibility.
        cpp11::sexp invisible = cpp11::safe[Rf_ScalarLogical](NA_LOGICAL);
        SET_VECTOR_ELT(functions, static_cast<R_xlen_t>(i),
                       named({{"doc", doc}, {"native_name", rn}, {"mod_name", rn}, {"r_name", rn}, {"c_name", cn},
                              {"args", args}, {"return_type", rt}, {"hidden", hidden}, {"invisible", invisible}}));
    }
    cpp11::sexp name = mk_string("quorvex");
    // A zero-length list.
    cpp11::sexp impls = cpp11::safe[Rf_allocVector](VECSXP, 0);
    // name, functions and impls are all protected here, so the last allocation in named cannot
    // reclaim them.
    return named({{"name", name}, {"functions", functions}, {"impls", impls}});
}

}  // namespace

}  // namespace quorvex::r

// Entry for the hidden get_quorvex_metadata row, taking no arguments; run turns an R allocation
// error or a fault inside metadata_list into an R error, with "User function panicked:
// get_quorvex_metadata" for a fault without text.
extern "C" SEXP wrap__get_quorvex_metadata() {
    return quorvex::r::run("get_quorvex_metadata", [&]() -> SEXP { return quorvex::r::metadata_list(); });
}

// Entry for the hidden make_quorvex_wrappers row; its parameters follow that row's args order.
extern "C" SEXP wrap__make_quorvex_wrappers(SEXP use_symbols, SEXP package_name) {
    return quorvex::r::run("make_quorvex_wrappers", [&]() -> SEXP {
        // Converted first, so when both arguments are wrong the use_symbols message is the one
        // raised; NA gives "Must not be NA." and 1 gives "Expected Logicals got Doubles".
        const bool symbols = quorvex::r::as_bool(use_symbols);
        // A symbol or CHARSXP is accepted as well as a length-one character vector, as as_string
        // allows.
        const std::string package = quorvex::r::as_string(package_name);
        // Builds the table again rather than reusing one from an earlier metadata call.
        const auto text = quorvex::r::make_wrappers(quorvex::r::get_quorvex_metadata(), symbols, package);
        // The whole generated source comes back as one character vector of length one.
        return cpp11::safe[Rf_mkString](text.c_str());
    });
}
