/*
 * Reads the t-SNE family settings from one R named list plus the routine's n_dim and perplexity.
 * It also checks a density record's var_shift. Real keys go through finite_real, which refuses
 * non-finite values and, where asked, values at or below zero. Integer keys go through param_size,
 * which refuses negatives. Fields with no readable key keep the record's defaults, except the two
 * optimiser optionals.
 */
#include "r/params_tsne.h"

#include <cmath>
#include <optional>
#include <string>

#include "core/format.h"

namespace quorvex::r {

namespace {

// An absent key returns the empty optional unchanged. Example: theta = Inf or lr = 0 stops with an
// R error, while a missing lr simply yields nothing.
std::optional<double> finite_real(const ParamMap& map, const std::string& key, bool positive) {
    const std::optional<double> v = param_real(map, key);
    if (!v) return v;
    // isfinite already refuses NaN. The negated > test additionally refuses 0 and negatives when
    // positive is set.
    if (!std::isfinite(*v) || (positive && !(*v > 0.0)))
        routine_error("'" + key + "' must be a finite number" + (positive ? " above 0" : "") + ", got " +
                      core::format_real(*v));
    return v;
}

template <class T>
std::optional<T> narrow(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return static_cast<T>(*v);
}

}  // namespace

template <class T>
embed::TsneParams<T> parse_tsne_params(SEXP list, std::size_t n_dim, T perplexity) {
    embed::TsneParams<T> p;
    p.knn_params = parse_knn_params<T>(list);
    {
        const ParamMap map = param_map(list);
        auto& o = p.optimiser_params;
        // lr and late_exag_factor are stored as optionals, so an absent key leaves them empty
        // rather than setting a number.
        o.lr = narrow<T>(finite_real(map, "lr", true));
        o.late_exag_factor = narrow<T>(finite_real(map, "late_exag_factor", false));
        if (auto v = param_size(map, "n_epochs")) o.n_epochs = static_cast<std::size_t>(*v);
        if (auto v = param_size(map, "early_exag_iter")) o.early_exag_iter = static_cast<std::size_t>(*v);
        if (auto v = finite_real(map, "early_exag_factor", false)) o.early_exag_factor = static_cast<T>(*v);
        if (auto v = finite_real(map, "theta", false)) o.theta = static_cast<T>(*v);
        if (auto v = param_size(map, "n_interp_points")) {
            // Nodes per box and axis of the FFT grid: 0 leaves no node, and the
            // kernel grids grow with the square of the count.
            if (*v < 1 || *v > 10)
                routine_error("'n_interp_points' must be between 1 and 10, got " + std::to_string(*v));
            // The range check above runs only when the key is present. An absent key keeps the
            // record's node count.
            o.n_interp_points = static_cast<std::size_t>(*v);
        }
        if (auto v = param_size(map, "max_depth")) p.max_depth = static_cast<std::size_t>(*v);
    }
    {
        const ParamMap map = param_map(list);
        // randomised defaults to TRUE here, whereas the UMAP and ForceAtlas2 readers default it to
        // FALSE.
        p.init = param_string(map, "init").value_or("pca");
        p.knn_method = param_string(map, "knn_method").value_or("kmknn");
        p.randomised = param_logical(map, "randomised").value_or(true);
    }
    // init_range is fixed at 0.01 on every call; no list key can change it.
    p.init_range = T(0.01);
    // n_dim and perplexity come only from the routine arguments, never from the list.
    p.n_dim = n_dim;
    p.perplexity = perplexity;
    return p;
}

template <class T>
void check_density_params(const graph::DensityParams<T>& density, const char* method) {
    // Widening to double lets one finite test serve both the float and the double record.
    const double shift = static_cast<double>(density.var_shift);
    // NaN fails both tests. Example: var_shift = -0.1 under "densMAP" stops with "densMAP:
    // var_shift must be a finite number >= 0 (got …)."
    if (!(std::isfinite(shift) && shift >= 0.0))
        routine_error(std::string(method) + ": var_shift must be a finite number >= 0 (got " +
                      core::format_real(shift) + ").");
}

template embed::TsneParams<float> parse_tsne_params<float>(SEXP, std::size_t, float);
template embed::TsneParams<double> parse_tsne_params<double>(SEXP, std::size_t, double);
template void check_density_params<float>(const graph::DensityParams<float>&, const char*);
template void check_density_params<double>(const graph::DensityParams<double>&, const char*);

}  // namespace quorvex::r
