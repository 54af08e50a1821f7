#include "linalg/extreme_eigenpairs.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "core/fault.h"
#include "linalg/bounded_ldlt.h"
#include "linalg/dense_helpers.h"
#include "linalg/lanczos.h"
#include "linalg/square_csr.h"

namespace quorvex::linalg {

using core::EmbeddingError;

namespace {

// The smallest shift beyond the spectrum's bound, relative to its scale, and
// the largest tried when the factor of a nearly singular B loses a pivot.
constexpr double kFirstShift = 1e-8;
constexpr double kLastShift = 1e-3;
// The wanted pairs must lie this close to the bound (relative to the scale)
// for the factor to be tried. Farther in, their gaps are not small next to
// the spectrum's width and restarts converge; such graphs (expander-like kNN
// graphs of high-dimensional clusters) would also fill the factor in, and
// ordering them alone costs as much as the restarts.
constexpr double kNearLimit = 0.1;

// Rayleigh quotients and residuals ||A x - theta x|| of unit vectors against
// A itself, in the wanted order (stable).
template <class T>
RestartedLanczosResult checked_against(const CompressedSparseMatrix<T>& a, const RestartedLanczosResult& found,
                                       const RestartedLanczosParams& params, double scale) {
    const std::size_t n = a.nrow;
    const std::size_t p = found.values.size();
    std::vector<double> theta(p), res(p);
    std::vector<double> x(n), ax(n);
    for (std::size_t q = 0; q < p; ++q) {
        std::copy(found.vector(q), found.vector(q) + n, x.begin());
        csr_matvec(a, x, ax);
        theta[q] = dot_checked(x, ax);
        for (std::size_t i = 0; i < n; ++i) ax[i] -= theta[q] * x[i];
        res[q] = std::sqrt(dot_checked(ax, ax));
    }
    std::vector<std::size_t> order(p);
    std::iota(order.begin(), order.end(), 0);
    const bool largest = params.which == SpectrumEnd::Largest;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t u, std::size_t v) {
        return largest ? theta[u] > theta[v] : theta[u] < theta[v];
    });
    RestartedLanczosResult out;
    out.n = n;
    out.scale = scale;
    out.vectors.resize(found.vectors.size());
    for (std::size_t q = 0; q < p; ++q) {
        const std::size_t src = order[q];
        std::copy(found.vector(src), found.vector(src) + n, out.vectors.begin() + static_cast<std::ptrdiff_t>(q * n));
        out.values.push_back(theta[src]);
        out.residuals.push_back(res[src]);
        out.largest_residual = std::max(out.largest_residual, res[src]);
    }
    out.converged = p == std::min(params.wanted, n) && out.largest_residual <= params.residual_target * scale;
    out.products = found.products + p;
    out.cycles = found.cycles;
    return out;
}

template <class T>
core::Result<EigenpairOutcome, EmbeddingError> extreme_csr(const CompressedSparseMatrix<T>& a,
                                                           const EigenpairSetup& setup) {
    const std::size_t n = a.nrow;
    EigenpairOutcome out;

    auto opened = restarted_lanczos_first_pass(a, setup.krylov);
    if (!opened) return core::make_err(std::move(opened).error());
    KrylovFirstPass& first = opened.value();
    if (first.pairs.converged) {
        out.pairs = std::move(first.pairs);
        return out;
    }
    out.pairs = first.pairs;
    std::size_t spent = out.pairs.products;

    const double scale =
        setup.spectrum_limit ? std::max(out.pairs.scale, std::fabs(*setup.spectrum_limit)) : out.pairs.scale;
    if (setup.spectrum_limit && !out.pairs.values.empty() &&
        std::fabs(out.pairs.values.back() - *setup.spectrum_limit) <= kNearLimit * scale) {
        const bool smallest = setup.krylov.which == SpectrumEnd::Smallest;
        const double sign = smallest ? 1.0 : -1.0;
        BoundedLdlt factor;
        if (factor.analyse(a, sign, setup.factor_entries_per_row * n)) {
            out.factor_entries = factor.factor_entries();
            first.state.reset();  // memory for the factor; road 3 would start afresh
            // B = sign A + (tau - sign limit) I: positive definite for tau > 0.
            bool factored = false;
            for (double tau = kFirstShift; !factored && tau <= kLastShift; tau *= 100.0)
                factored = factor.factorise(tau * scale - sign * *setup.spectrum_limit);
            if (factored) {
                RestartedLanczosParams inv;
                inv.wanted = setup.krylov.wanted;
                inv.which = SpectrumEnd::Largest;
                inv.krylov_pairs = setup.krylov.wanted;
                // ||A x - theta x|| <= ||B|| ||r|| / mu with ||B|| <= 2 scale.
                inv.residual_target = setup.krylov.residual_target / 4.0;
                inv.per_pair_target = true;
                inv.max_products = setup.max_solves;
                inv.seed = setup.krylov.seed;
                auto found = restarted_lanczos_operator(
                    [&](const std::vector<double>& x, std::vector<double>& y) { factor.solve(x, y); }, n, inv);
                if (!found) return core::make_err(std::move(found).error());
                RestartedLanczosResult checked = checked_against(a, found.value(), setup.krylov, out.pairs.scale);
                spent += checked.products;
                if (checked.converged) {
                    checked.products = spent;
                    out.pairs = std::move(checked);
                    out.road = EigenRoad::ShiftInvert;
                    return out;
                }
            }
        } else {
            out.factor_refused = true;
        }
    }

    // Restarts from the first pass's Krylov space (or, after road 2, from a
    // repeated first pass), as `restarted_lanczos` runs them.
    const bool fresh = !first.state;
    auto restarted = fresh ? restarted_lanczos(a, setup.krylov) : restarted_lanczos_continue(a, first, setup.krylov);
    if (!restarted) return core::make_err(std::move(restarted).error());
    out.pairs = std::move(restarted).value();
    if (fresh) out.pairs.products += spent;  // the first pass and road 2 count too
    out.road = EigenRoad::Restarts;
    if (!out.pairs.converged && setup.spectrum_limit && out.pairs.values.size() == std::min(setup.krylov.wanted, n)) {
        // Road 4: the same vectors, their Rayleigh quotients and residuals
        // taken against A, inside the band at the bound.
        RestartedLanczosResult checked = checked_against(a, out.pairs, setup.krylov, out.pairs.scale);
        const double limit = *setup.spectrum_limit;
        const double band = setup.limit_band * std::max(checked.scale, std::fabs(limit));
        bool inside = true;
        for (double theta : checked.values) inside = inside && std::fabs(theta - limit) <= band;
        if (inside) {
            checked.converged = true;
            out.pairs = std::move(checked);
            out.road = EigenRoad::NearLimit;
        }
    }
    return out;
}

}  // namespace

template <class T>
core::Result<EigenpairOutcome, EmbeddingError> extreme_eigenpairs(const CompressedSparseMatrix<T>& matrix,
                                                                 const EigenpairSetup& setup) {
    return on_square_csr(matrix, "extreme_eigenpairs",
                         [&](const CompressedSparseMatrix<T>& a) { return extreme_csr(a, setup); });
}

template core::Result<EigenpairOutcome, EmbeddingError> extreme_eigenpairs<float>(const CompressedSparseMatrix<float>&,
                                                                                 const EigenpairSetup&);
template core::Result<EigenpairOutcome, EmbeddingError> extreme_eigenpairs<double>(
    const CompressedSparseMatrix<double>&, const EigenpairSetup&);

}  // namespace quorvex::linalg
