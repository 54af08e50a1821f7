/*
 * Builds the ForceAtlas2 layout settings, and the driver record that wraps them, from one R named
 * list. parse_fa2_driver_params passes that same list to the neighbour, graph and layout readers
 * and then reads the driver options itself. A key in the list is therefore seen by every reader
 * that knows its name.
 */
#include "r/params_fa2.h"

#include "r/params_umap.h"

namespace quorvex::r {

template <class T>
embed::Fa2Params<T> parse_fa2_params(SEXP list) {
    const ParamMap map = param_map(list);
    embed::Fa2Params<T> p;
    // A negative n_epochs stops in param_size with an R error, before as_size sees it.
    if (auto v = param_size(map, "n_epochs")) p.n_epochs = as_size(*v);
    if (auto v = param_real(map, "scaling_ratio")) p.scaling_ratio = static_cast<T>(*v);
    if (auto v = param_real(map, "gravity")) p.gravity = static_cast<T>(*v);
    // These three switches are set on every call, to FALSE when the key is absent or unreadable,
    // instead of keeping a record default.
    p.strong_gravity = param_logical(map, "strong_gravity").value_or(false);
    p.lin_log = param_logical(map, "lin_log").value_or(false);
    p.dissuade_hubs = param_logical(map, "dissuade_hubs").value_or(false);
    if (auto v = param_real(map, "edge_weight_influence")) p.edge_weight_influence = static_cast<T>(*v);
    if (auto v = param_real(map, "jitter_tolerance")) p.jitter_tolerance = static_cast<T>(*v);
    if (auto v = param_real(map, "theta")) p.theta = static_cast<T>(*v);
    return p;
}

template <class T>
embed::Fa2DriverParams<T> parse_fa2_driver_params(SEXP list) {
    embed::Fa2DriverParams<T> p;
    // The neighbour keys are parsed into the R-side record and then copied into the form the
    // neighbour search takes.
    p.knn_params = to_ann_knn_params(parse_knn_params<T>(list));
    p.graph_params = parse_graph_params<T>(list);
    p.fa2 = parse_fa2_params<T>(list);
    const ParamMap map = param_map(list);
    p.randomised = param_logical(map, "randomised").value_or(false);
    // The option strings are not checked against known names here, so any string is passed on.
    p.knn_method = param_string(map, "knn_method").value_or("kmknn");
    p.init = param_string(map, "init").value_or("spectral");
    return p;
}

template embed::Fa2Params<float> parse_fa2_params<float>(SEXP);
template embed::Fa2Params<double> parse_fa2_params<double>(SEXP);
template embed::Fa2DriverParams<float> parse_fa2_driver_params<float>(SEXP);
template embed::Fa2DriverParams<double> parse_fa2_driver_params<double>(SEXP);

}  // namespace quorvex::r
