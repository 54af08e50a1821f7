/*
 * Generates a branching trajectory. After validating the branch list it draws three shared noise
 * directions. Then, per branch, it draws a direction, a bend direction orthogonal to it, and a
 * start point on the parent's curve. Points are sampled last, in branch order. A branch's start
 * reads its parent's direction, bend and start, which is why parents must come earlier; all
 * geometry is drawn before any point.
 */
#include "synthetic/trajectory.h"

#include <cmath>

#include "core/fault.h"
#include "synthetic/synthetic_rng.h"

namespace quorvex::synthetic {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kBendScale = 0.3;  // bend amplitude per unit of length
constexpr double kPullZone = 0.3;   // fraction of a branch pulled towards its junction
constexpr double kSharedNoise = 0.15;

using Vec = std::vector<double>;

// Iterates over a's length. Every call pairs vectors of length dim.
double dot(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// Scales v to unit length; a zero vector stays zero.
void normalise(Vec& v) {
    const double norm = std::sqrt(dot(v, v));
    // The guard skips dividing a zero vector by a zero norm.
    if (norm > 0.0)
        for (double& x : v) x /= norm;
}

Vec uniform_vector(SyntheticRng& rng, std::size_t dim) {
    Vec v(dim);
    for (double& x : v) x = rng.uniform_range(-1.0, 1.0);
    return v;
}

// Removes the component of v along the unit vector u.
void remove_component(Vec& v, const Vec& u) {
    const double c = dot(v, u);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] -= c * u[i];
}

void check_branches(const std::vector<TrajectoryBranch>& branches, std::size_t dim) {
    // Needs at least one dimension per branch, since each new direction has every earlier branch
    // direction projected out of it.
    QV_CHECK(dim >= branches.size(), "dim must be >= number of branches");
    QV_CHECK(!branches.empty(), "at least one branch is required");
    for (std::size_t b = 0; b < branches.size(); ++b) {
        // A parent index below b ensures its dirs, bends and starts are already filled when the
        // child needs them.
        QV_CHECK(!branches[b].parent || *branches[b].parent < b, "each parent must refer to an earlier branch");
        const double length = branches[b].length;
        QV_CHECK(std::isfinite(length) && length > 0.0, "each branch length must be finite and greater than 0");
    }
}

}  // namespace

Trajectory make_trajectory(std::size_t n_samples, const std::vector<TrajectoryBranch>& branches, std::size_t dim,
                           double noise, std::uint64_t seed) {
    check_branches(branches, dim);
    const std::size_t n_branches = branches.size();
    // Every branch but the last gets per rows. The last takes the remainder, e.g. 10 rows over 3
    // branches give 3, 3, 4.
    const std::size_t per = n_samples / n_branches;

    Trajectory result{core::DenseMatrix<double>(n_samples, dim), {}};
    auto rng = SyntheticRng::from_seed(seed);

    Vec shared[3];
    for (Vec& g : shared) {
        g = uniform_vector(rng, dim);
        normalise(g);
    }

    std::vector<Vec> dirs(n_branches), bends(n_branches), starts(n_branches);
    for (std::size_t b = 0; b < n_branches; ++b) {
        const TrajectoryBranch& branch = branches[b];
        Vec d = uniform_vector(rng, dim);
        for (std::size_t k = 0; k < b; ++k) remove_component(d, dirs[k]);
        normalise(d);
        if (branch.parent) {
            const Vec& parent_dir = dirs[*branch.parent];
            // Blends 60 percent new direction with 40 percent of the parent's, then renormalises.
            for (std::size_t i = 0; i < dim; ++i) d[i] = 0.6 * d[i] + 0.4 * parent_dir[i];
            normalise(d);
        }
        dirs[b] = std::move(d);

        Vec e = uniform_vector(rng, dim);
        // The bend is made orthogonal to the branch's own direction, so bending moves points
        // sideways.
        remove_component(e, dirs[b]);
        normalise(e);
        bends[b] = std::move(e);

        Vec start(dim, 0.0);
        if (branch.parent) {
            const std::size_t p = *branch.parent;
            const double lp = branches[p].length;
            // This places the child's start on the parent's noiseless curve at fraction split_at.
            // Example: split_at = 0.5 and lp = 2 give along = 1 and bend 0.6, so start = 0.6
            // bend_p + dir_p + start_p.
            const double along = branch.split_at * lp;
            const double m = lp * kBendScale * std::sin((along / lp) * kPi);
            for (std::size_t i = 0; i < dim; ++i) start[i] = m * bends[p][i] + (dirs[p][i] * along + starts[p][i]);
        }
        starts[b] = std::move(start);
    }

    result.labels.reserve(n_samples);
    Vec pos(dim), x(dim);
    std::size_t row = 0;
    for (std::size_t b = 0; b < n_branches; ++b) {
        const std::size_t count = b + 1 == n_branches ? n_samples - per * (n_branches - 1) : per;
        const double len = branches[b].length;
        const Vec& dir = dirs[b];
        const Vec& bend = bends[b];
        const Vec& start = starts[b];
        for (std::size_t p = 0; p < count; ++p, ++row) {
            // Raising u to 2.5 crowds the points toward the start of the branch. a lies in [0, 1).
            const double a = std::pow(rng.unit_uniform(), 2.5);
            const double f = (a * len) / len;
            // sin(f pi) is zero at both ends, so the bend peaks mid-branch at 0.3 times the
            // length.
            const double m = len * kBendScale * std::sin(f * kPi);
            for (std::size_t i = 0; i < dim; ++i) pos[i] = m * bend[i] + ((a * len) * dir[i] + start[i]);
            // Child branches pull their first 30 percent toward the junction with weight (1 - f /
            // 0.3)^2. f = 0 puts the point on start, f = 0.15 gives weight 0.25, and f = 0.3 gives
            // none.
            if (branches[b].parent && f < kPullZone) {
                const double r = 1.0 - f / kPullZone;
                const double w = r * r;
                if (w > 0.0)
                    for (std::size_t i = 0; i < dim; ++i) pos[i] = (1.0 - w) * pos[i] + w * start[i];
            }
            // The noise deviation grows from noise at the start to nearly twice that at the far
            // end.
            const double sd = (f + 1.0) * noise;
            for (std::size_t h = 0; h < dim; ++h) x[h] = rng.box_muller_normal() * sd + pos[h];
            double along = 0.0;
            // The noise component along the branch direction is removed, so noise only spreads
            // points across the branch.
            for (std::size_t i = 0; i < dim; ++i) along += (x[i] - pos[i]) * dir[i];
            for (std::size_t j = 0; j < dim; ++j) x[j] -= dir[j] * along;
            // Three more normals per row, scaled by 0.15 and independent of noise, shift every
            // branch along the same directions. Each row therefore uses one uniform and dim + 3
            // normals.
            for (const Vec& g : shared) {
                const double n = rng.box_muller_normal();
                for (std::size_t i = 0; i < dim; ++i) x[i] += n * kSharedNoise * g[i];
            }
            for (std::size_t i = 0; i < dim; ++i) result.data.at(row, i) = x[i];
            result.labels.push_back(b);
        }
    }
    return result;
}

}  // namespace quorvex::synthetic
