/*
 * Reads the fuzzy-graph, density and complete UMAP settings from an R named list. It also copies
 * the neighbour settings field by field into ann::KnnParams. parse_umap_params combines the
 * others. The neighbour and graph readers each build their own map of the same list, and a third
 * map serves the optimiser values and option names. Real values are read as double and narrowed to
 * T. Integer counts pass through param_size, so a negative one is an R error.
 */
#include "r/params_umap.h"

#include <optional>

namespace quorvex::r {

namespace {

template <class T>
std::optional<T> narrow(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return static_cast<T>(*v);
}

}  // namespace

template <class T>
graph::GraphParams<T> parse_graph_params(SEXP list) {
    const ParamMap map = param_map(list);
    graph::GraphParams<T> p;
    // Absent or unreadable values fall back to 1, 1 and 1e-5. Present values are taken without any
    // range check.
    p.mix_weight = narrow<T>(param_real(map, "mix_weight")).value_or(T(1));
    p.local_connectivity = narrow<T>(param_real(map, "local_connectivity")).value_or(T(1));
    p.bandwidth = narrow<T>(param_real(map, "bandwidth")).value_or(T(1e-5));
    return p;
}

template <class T>
graph::DensityParams<T> parse_density_params(SEXP list) {
    const ParamMap map = param_map(list);
    // Absent keys reach density_params_new as empty optionals. var_shift is not checked here;
    // check_density_params does that separately.
    return graph::density_params_new<T>(narrow<T>(param_real(map, "lambda")), narrow<T>(param_real(map, "frac")),
                                        narrow<T>(param_real(map, "var_shift")));
}

template <class T>
ann::KnnParams<T> to_ann_knn_params(const KnnParams<T>& p) {
    // Thirteen fields are copied one by one. A field not listed here keeps the default of out.
    ann::KnnParams<T> out;
    out.dist_metric = p.dist_metric;
    out.n_tree = p.n_tree;
    out.search_budget = p.search_budget;
    out.m = p.m;
    out.ef_construction = p.ef_construction;
    out.ef_search = p.ef_search;
    out.diversify_prob = p.diversify_prob;
    out.delta = p.delta;
    out.ef_budget = p.ef_budget;
    out.extract_knn = p.extract_knn;
    out.bt_budget = p.bt_budget;
    out.n_list = p.n_list;
    out.n_probes = p.n_probes;
    return out;
}

template <class T>
embed::UmapParams<T> parse_umap_params(SEXP list, std::size_t n_dim, std::size_t k, double min_dist, double spread) {
    embed::UmapParams<T> p;
    p.knn_params = to_ann_knn_params(parse_knn_params<T>(list));
    p.graph_params = parse_graph_params<T>(list);
    const ParamMap map = param_map(list);
    // lr and gamma are narrowed to T before the optimiser record sees them. n_epochs and
    // neg_sample_rate are refused by param_size when negative.
    const std::optional<T> lr = narrow<T>(param_real(map, "lr"));
    const std::optional<std::uint64_t> n_epochs = param_size(map, "n_epochs");
    const std::optional<std::uint64_t> neg_rate = param_size(map, "neg_sample_rate");
    const std::optional<T> gamma = narrow<T>(param_real(map, "gamma"));
    std::optional<std::size_t> epochs_sz, neg_sz;
    if (n_epochs) epochs_sz = static_cast<std::size_t>(*n_epochs);
    if (neg_rate) neg_sz = static_cast<std::size_t>(*neg_rate);
    // Absent optimiser keys arrive as empty optionals, and min_dist and spread are narrowed to T
    // first.
    p.optimiser_params = embed::umap_optimiser_params_new<T>(static_cast<T>(min_dist), static_cast<T>(spread), lr,
                                                             gamma, epochs_sz, neg_sz);
    p.init = param_string(map, "init").value_or("spectral");
    p.optimiser = param_string(map, "optimiser").value_or("adam_parallel");
    p.knn_method = param_string(map, "knn_method").value_or("kmknn");
    p.randomised = param_logical(map, "randomised").value_or(false);
    // Only init "pca" changes init_range, setting it to 1; every other init keeps the record's
    // default.
    if (p.init == "pca") p.init_range = T(1);
    p.n_dim = n_dim;
    // k and n_dim come from the routine arguments, not from the list.
    p.k = k;
    return p;
}

// The macro instantiates all four readers for one element type and is used for float and double,
// then undefined.
#define QV_INSTANTIATE(T)                                                                                  \
    template graph::GraphParams<T> parse_graph_params<T>(SEXP);                                            \
    template graph::DensityParams<T> parse_density_params<T>(SEXP);                                        \
    template ann::KnnParams<T> to_ann_knn_params<T>(const KnnParams<T>&);                                  \
    template embed::UmapParams<T> parse_umap_params<T>(SEXP, std::size_t, std::size_t, double, double);
QV_INSTANTIATE(float)
QV_INSTANTIATE(double)
#undef QV_INSTANTIATE

}  // namespace quorvex::r
