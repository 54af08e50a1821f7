/*
 * Reads the PaCMAP record from one R named list. The neighbour settings come first. Then the Adam
 * optimiser values are range-checked, once as doubles and again after narrowing to T. The option
 * names and pair counts come last. Absent optimiser values reach pacmap_optimiser_params_new as
 * empty optionals.
 */
#include "r/params_pacmap.h"

#include <cmath>
#include <string>

#include "core/format.h"
#include "r/frame.h"
#include "r/params_umap.h"

namespace quorvex::r {

namespace {

// Raises an R error prefixed with "PaCMAP: ". The message names the key, the offending value and
// the rule it broke.
[[noreturn]] void invalid(const char* key, double value, const char* rule) {
    routine_error(std::string("PaCMAP: ") + key + " = " + core::format_real(value) + " is invalid, must be " + rule);
}

}  // namespace

template <class T>
embed::PacmapParams<T> parse_pacmap_params(SEXP list) {
    embed::PacmapParams<T> p;
    p.knn_params = to_ann_knn_params(parse_knn_params<T>(list));
    const ParamMap map = param_map(list);

    const std::optional<double> lr = param_real(map, "lr");
    const std::optional<double> beta1 = param_real(map, "beta1");
    const std::optional<double> beta2 = param_real(map, "beta2");
    const std::optional<double> eps = param_real(map, "eps");
    if (lr && !std::isfinite(*lr)) invalid("lr", *lr, "finite");
    // The range test is negated so that NaN, which fails every comparison, is refused too.
    if (beta1 && !(*beta1 >= 0.0 && *beta1 < 1.0)) invalid("beta1", *beta1, "in [0, 1)");
    if (beta2 && !(*beta2 >= 0.0 && *beta2 < 1.0)) invalid("beta2", *beta2, "in [0, 1)");
    if (eps && !(*eps > 0.0)) invalid("eps", *eps, "> 0");
    auto narrow = [](std::optional<double> v) -> std::optional<T> {
        if (!v) return std::nullopt;
        return static_cast<T>(*v);
    };
    // Every integer key goes through param_size here, so a negative count is an R error naming the
    // key.
    auto count = [&](const char* key) -> std::optional<std::size_t> {
        if (auto v = param_size(map, key)) return as_size(*v);
        return std::nullopt;
    };
    p.optimiser_params = embed::pacmap_optimiser_params_new<T>(count("n_epochs"), narrow(lr), narrow(beta1),
                                                               narrow(beta2), narrow(eps), count("phase1_end"),
                                                               count("phase2_end"));
    // A value that narrows to 0 in f32 would divide by zero all the same.
    if (!(p.optimiser_params.eps > T(0))) invalid("eps", *eps, "> 0");
    // This repeats the check after narrowing. For example, 0.99999999 is below 1 as a double but
    // narrows to 1.0f, so it passes above and is refused here.
    if (!(p.optimiser_params.beta1 < T(1))) invalid("beta1", *beta1, "in [0, 1)");
    if (!(p.optimiser_params.beta2 < T(1))) invalid("beta2", *beta2, "in [0, 1)");

    p.knn_method = param_string(map, "knn_method").value_or("kmknn");
    p.init = param_string(map, "init").value_or("pca");
    p.optimiser = param_string(map, "optimiser").value_or("adam_parallel");
    // Pair counts are overwritten only when present; otherwise they keep the record's defaults.
    if (auto v = count("n_near")) p.n_near = *v;
    if (auto v = count("n_mid_near")) p.n_mid_near = *v;
    if (auto v = count("n_further")) p.n_further = *v;
    if (auto v = count("mn_candidate_start")) p.mn_candidate_start = *v;
    if (auto v = count("mn_candidate_end")) p.mn_candidate_end = *v;
    return p;
}

// These explicit instantiations are the only ones for the float and double records.
template embed::PacmapParams<float> parse_pacmap_params<float>(SEXP);
template embed::PacmapParams<double> parse_pacmap_params<double>(SEXP);

}  // namespace quorvex::r
