// The one set-up behind every caller that needs a few extreme eigenpairs of a
// sparse symmetric operator (spectral starts, diffusion coordinates).
//
// Road 1: the single Lanczos pass of `restarted_lanczos` (Krylov space of
// 4 k + 30 vectors). When every wanted pair converges there, its pairs are
// delivered unchanged (same bits as that pass).
// Road 2, when a bound of the spectrum at the wanted end is known and the
// first pass puts the wanted pairs within 10 % of the scale from it: shift and
// invert. B = A - sigma I (smallest end) or sigma I - A (largest end), with
// sigma just beyond the bound, is factored by a sparse LDL^T when its factor
// holds at most `factor_entries_per_row` entries per row; Lanczos on B^-1
// separates the clustered small eigenvalues of long, thin graphs (curves,
// trajectories, rolls) in a few dozen solves where Krylov methods on A need
// thousands of products. Every pair is then checked against A itself.
// Road 3, when the factor would fill in (expander-like graphs) or road 2 does
// not meet the target: thick-restarted Lanczos on A within the product budget.
// Road 4, when road 3 ends short of the target and a bound is known: a graph
// of several clusters joined by a few edges has as many eigenvalues packed
// against the bound, far closer together than any residual target can
// separate, and far below the rest of the spectrum. Road 3's Ritz vectors
// are then delivered when the Rayleigh quotient of every one, checked
// against A, lies within `limit_band` times the scale of the bound. Since no
// eigenvalue lies beyond the bound, a unit vector x with |x'Ax - bound| <= e
// holds at most e / eta of its mass on eigenvectors whose eigenvalues are
// more than eta from the bound: the vectors lie in the invariant subspace of
// that packed group (for a band of 1e-4 and a group 0.1 from the rest, all
// but 0.1 % of their mass), and their sum of Rayleigh quotients, the
// objective of a spectral layout, is within (pairs x band) of its optimum.
// Such pairs are separated from their neighbours in the group by no
// residual, so any orthonormal vectors of the group serve equally.
#pragma once

#include <cstddef>
#include <optional>

#include "core/embedding_error.h"
#include "core/result.h"
#include "linalg/restarted_lanczos.h"
#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

enum class EigenRoad { FirstPass, ShiftInvert, Restarts, NearLimit };

struct EigenpairSetup {
    RestartedLanczosParams krylov;  // wanted pairs, end, first-pass size, target, budget of road 3, seed
    // Every eigenvalue is >= this (smallest end) or <= this (largest end):
    // -1 and 1 for normalised graph operators. Absent: no road 2.
    std::optional<double> spectrum_limit;
    std::size_t factor_entries_per_row = 48;  // fill bound of road 2
    std::size_t max_solves = 1000;            // solves of road 2
    double limit_band = 1e-4;                 // band of road 4, relative to the scale
};

struct EigenpairOutcome {
    RestartedLanczosResult pairs;  // residuals are those against A on roads 2 and 4
    EigenRoad road = EigenRoad::FirstPass;
    std::size_t factor_entries = 0;  // of road 2's factor (0 when not tried)
    bool factor_refused = false;     // road 2 passed over for its fill
};

// Errors: those of `restarted_lanczos`. Not converging is no error: see
// `pairs.converged`. The same bits at any thread count.
template <class T>
core::Result<EigenpairOutcome, core::EmbeddingError> extreme_eigenpairs(const CompressedSparseMatrix<T>& matrix,
                                                                       const EigenpairSetup& setup);

}  // namespace quorvex::linalg
