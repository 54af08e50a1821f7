#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/bounded_ldlt.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/fault.h"

namespace quorvex::linalg {

namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Perm = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

// The minimum-degree ordering runs in 64-bit indices whatever the factor's:
// besides its storage it sums the indices of a vertex's list into a hash of
// that index type, and one hub listing a few thousand vertices of high
// index carries the sum past 2^31 (a million points, 3000 neighbours; ten
// million, about 430). In 64 bits no list of fewer than 2^31 vertices can.
using OrderIndex = std::int64_t;
using Pattern = Eigen::SparseMatrix<char, Eigen::ColMajor, OrderIndex>;
using OrderPerm = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, OrderIndex>;

}  // namespace

struct BoundedLdlt::Impl {
    // LDL^T of a matrix that is already ordered. Its analysis reads the
    // upper triangle where it lies; the library's own entry would copy it
    // twice first (once in full), since the natural ordering it looks for
    // is the one of its wider index type, not the factor's.
    class PreorderedLdlt : public Eigen::SimplicialLDLT<SpMat, Eigen::Upper, Eigen::NaturalOrdering<int>> {
    public:
        void analyse_preordered(const SpMat& upper) { analyzePattern_preordered(upper, true); }
        // D where it lies (the library's accessor returns a copy)
        const Eigen::VectorXd& pivots() const { return m_diag; }
    };

    SpMat upper;                  // P B P^T, upper triangle with every diagonal entry stored
    std::vector<int> diag_pos;    // position of (k, k) in the values of `upper`
    std::vector<double> base;     // sign * A on the (permuted) diagonal
    Perm perm;                    // P
    std::size_t entries = 0;      // strictly lower entries of the factor
    PreorderedLdlt ldlt;
    // The solves' one vector: a solve allocates nothing, so a run of
    // solves does not map and fault in fresh pages for every call.
    mutable Eigen::VectorXd work;
    bool ready = false;
};

BoundedLdlt::BoundedLdlt() : impl_(std::make_unique<Impl>()) {}
BoundedLdlt::~BoundedLdlt() = default;
BoundedLdlt::BoundedLdlt(BoundedLdlt&&) noexcept = default;
BoundedLdlt& BoundedLdlt::operator=(BoundedLdlt&&) noexcept = default;

namespace {

// Entries of the strictly lower factor of the matrix whose upper triangle is
// `upper` (column k lists the rows i <= k), by the elimination tree: row k of
// the factor holds every node on the tree paths from its pattern up to k.
// Stops once the count passes `cap` (returns cap + 1).
std::size_t factor_count(const SpMat& upper, std::size_t cap) {
    const int n = static_cast<int>(upper.cols());
    std::vector<int> parent(static_cast<std::size_t>(n), -1), tag(static_cast<std::size_t>(n), -1);
    std::size_t count = 0;
    for (int k = 0; k < n; ++k) {
        tag[static_cast<std::size_t>(k)] = k;
        for (SpMat::InnerIterator it(upper, k); it; ++it) {
            int i = it.index();
            if (i >= k) continue;
            while (tag[static_cast<std::size_t>(i)] != k) {
                if (parent[static_cast<std::size_t>(i)] == -1) parent[static_cast<std::size_t>(i)] = k;
                tag[static_cast<std::size_t>(i)] = k;
                if (++count > cap) return cap + 1;
                i = parent[static_cast<std::size_t>(i)];
            }
        }
    }
    return count;
}

// Room the ordering grows its lists into (a fifth of the pattern and 2 n),
// reserved before the pattern is filled so that it never reallocates.
std::size_t ordering_capacity(std::size_t entries, std::size_t n) { return entries + entries / 5 + 2 * n; }

// Drops repeated rows within every column (columns list sorted rows).
void unique_rows(Pattern& p) {
    OrderIndex* outer = p.outerIndexPtr();
    OrderIndex* inner = p.innerIndexPtr();
    const auto n = static_cast<std::size_t>(p.cols());
    OrderIndex out = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const OrderIndex lo = outer[c], hi = outer[c + 1];
        outer[c] = out;
        for (OrderIndex q = lo; q < hi; ++q)
            if (out == outer[c] || inner[out - 1] != inner[q]) inner[out++] = inner[q];
    }
    outer[n] = out;
    p.resizeNonZeros(out);
}

// Sparse matrices of this library have no move semantics: a copy keeps
// neither the reserved room nor a single copy's memory, so the builders
// below fill a matrix of the caller's, and storage is handed over by swaps.

// The pattern of A plus its diagonal, column by column: column c lists the
// rows i that store (i, c), ascending and once each.
template <class T>
void shifted_pattern(const CompressedSparseMatrix<T>& a, Pattern& p) {
    const std::size_t n = a.nrow;
    p.resize(static_cast<OrderIndex>(n), static_cast<OrderIndex>(n));
    p.data().reserve(static_cast<Eigen::Index>(ordering_capacity(a.nnz() + n, n)));
    p.resizeNonZeros(static_cast<Eigen::Index>(a.nnz() + n));
    OrderIndex* outer = p.outerIndexPtr();
    OrderIndex* inner = p.innerIndexPtr();
    std::fill(outer, outer + n + 1, OrderIndex{0});
    for (std::size_t i = 0; i < n; ++i) {
        ++outer[i + 1];
        for (std::size_t e = a.indptr[i]; e < a.indptr[i + 1]; ++e) {
            QV_CHECK(a.indices[e] < n, "BoundedLdlt: column index out of range");
            ++outer[a.indices[e] + 1];
        }
    }
    for (std::size_t c = 0; c < n; ++c) outer[c + 1] += outer[c];
    {
        std::vector<OrderIndex> cursor(outer, outer + n);
        for (std::size_t i = 0; i < n; ++i) {
            inner[cursor[i]++] = static_cast<OrderIndex>(i);
            for (std::size_t e = a.indptr[i]; e < a.indptr[i + 1]; ++e)
                inner[cursor[a.indices[e]]++] = static_cast<OrderIndex>(i);
        }
    }
    unique_rows(p);
    std::fill(p.valuePtr(), p.valuePtr() + p.nonZeros(), char(0));
}

// True when (r, c) stored implies (c, r) stored; columns list sorted rows.
bool pattern_symmetric(const Pattern& m) {
    const OrderIndex* outer = m.outerIndexPtr();
    const OrderIndex* inner = m.innerIndexPtr();
    for (OrderIndex c = 0; c < m.cols(); ++c)
        for (OrderIndex q = outer[c]; q < outer[c + 1]; ++q) {
            const OrderIndex r = inner[q];
            if (!std::binary_search(inner + outer[r], inner + outer[r + 1], c)) return false;
        }
    return true;
}

// The pattern of M^T + M (columns sorted, no repeats), with the ordering's
// room reserved.
void with_transpose(const Pattern& m, Pattern& s) {
    const auto n = static_cast<std::size_t>(m.cols());
    const OrderIndex* mo = m.outerIndexPtr();
    const OrderIndex* mi = m.innerIndexPtr();
    const auto entries = static_cast<std::size_t>(m.nonZeros());
    s.resize(m.rows(), m.cols());
    s.data().reserve(static_cast<Eigen::Index>(ordering_capacity(2 * entries, n)));
    s.resizeNonZeros(static_cast<Eigen::Index>(2 * entries));
    OrderIndex* outer = s.outerIndexPtr();
    OrderIndex* inner = s.innerIndexPtr();
    std::fill(outer, outer + n + 1, OrderIndex{0});
    for (std::size_t c = 0; c < n; ++c)
        for (OrderIndex q = mo[c]; q < mo[c + 1]; ++q) {
            ++outer[c + 1];
            ++outer[mi[q] + 1];
        }
    for (std::size_t c = 0; c < n; ++c) outer[c + 1] += outer[c];
    {
        std::vector<OrderIndex> cursor(outer, outer + n);
        for (std::size_t c = 0; c < n; ++c)
            for (OrderIndex q = mo[c]; q < mo[c + 1]; ++q) {
                inner[cursor[c]++] = mi[q];
                inner[cursor[static_cast<std::size_t>(mi[q])]++] = static_cast<OrderIndex>(c);
            }
    }
    for (std::size_t c = 0; c < n; ++c) std::sort(inner + outer[c], inner + outer[c + 1]);
    unique_rows(s);
    std::fill(s.valuePtr(), s.valuePtr() + s.nonZeros(), char(0));
}

// The approximate minimum degree ordering of the pattern of A^T + A
// (diagonal included), as the inverse permutation in the factor's indices.
// A symmetric pattern is its own A^T + A.
template <class T>
Perm minimum_degree(const CompressedSparseMatrix<T>& a) {
    Pattern pattern;
    shifted_pattern(a, pattern);
    if (!pattern_symmetric(pattern)) {
        Pattern sum;
        with_transpose(pattern, sum);
        pattern.swap(sum);
    }
    OrderPerm order;
    Eigen::internal::minimum_degree_ordering(pattern, order);
    Pattern().swap(pattern);
    const auto n = static_cast<Eigen::Index>(a.nrow);
    QV_CHECK(order.size() == n, "BoundedLdlt: ordering of the wrong size");
    Perm inverse(n);
    for (Eigen::Index i = 0; i < n; ++i) inverse.indices()[i] = static_cast<int>(order.indices()[i]);
    return inverse;
}

// The upper triangle of P (sign * A + 0 I) P^T, read from the lower
// triangle of sign * A: stored (i, c) with c <= i lands at
// (min(p_i, p_c), max(p_i, p_c)), where p_i is perm[i]. Every column lists
// its rows in ascending order; repeated (i, c) are summed in row order
// after the stored zero of the diagonal.
template <class T>
void permuted_upper(const CompressedSparseMatrix<T>& a, double sign, const Perm& perm, SpMat& up) {
    const std::size_t n = a.nrow;
    const int* p = perm.indices().data();
    up.resize(static_cast<int>(n), static_cast<int>(n));
    int* outer = up.outerIndexPtr();
    std::fill(outer, outer + n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        ++outer[p[i] + 1];
        for (std::size_t e = a.indptr[i]; e < a.indptr[i + 1]; ++e) {
            const std::size_t c = a.indices[e];
            if (c > i) continue;
            ++outer[std::max(p[i], p[c]) + 1];
        }
    }
    for (std::size_t c = 0; c < n; ++c) outer[c + 1] += outer[c];
    up.resizeNonZeros(outer[n]);
    int* inner = up.innerIndexPtr();
    double* value = up.valuePtr();
    {
        std::vector<int> cursor(outer, outer + n);
        for (std::size_t i = 0; i < n; ++i) {
            const int pi = p[i];
            int at = cursor[static_cast<std::size_t>(pi)]++;
            inner[at] = pi;
            value[at] = 0.0;
            for (std::size_t e = a.indptr[i]; e < a.indptr[i + 1]; ++e) {
                const std::size_t c = a.indices[e];
                if (c > i) continue;
                const int pc = p[c];
                at = cursor[static_cast<std::size_t>(std::max(pi, pc))]++;
                inner[at] = std::min(pi, pc);
                value[at] = sign * static_cast<double>(a.data[e]);
            }
        }
    }
    // Sort every column by row (ties keep their order: the key includes the
    // position) and sum repeats in that order.
    struct Entry {
        int row;
        int at;
        double value;
    };
    std::vector<Entry> column;
    int out = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const int lo = outer[c], hi = outer[c + 1];
        outer[c] = out;
        if (!std::is_sorted(inner + lo, inner + hi)) {
            column.clear();
            for (int q = lo; q < hi; ++q) column.push_back({inner[q], q, value[q]});
            std::sort(column.begin(), column.end(), [](const Entry& x, const Entry& y) {
                return x.row < y.row || (x.row == y.row && x.at < y.at);
            });
            for (int q = lo; q < hi; ++q) {
                inner[q] = column[static_cast<std::size_t>(q - lo)].row;
                value[q] = column[static_cast<std::size_t>(q - lo)].value;
            }
        }
        for (int q = lo; q < hi; ++q) {
            if (out > outer[c] && inner[out - 1] == inner[q]) {
                value[out - 1] += value[q];
            } else {
                inner[out] = inner[q];
                value[out] = value[q];
                ++out;
            }
        }
    }
    outer[n] = out;
    up.resizeNonZeros(out);
}

}  // namespace

template <class T>
bool BoundedLdlt::analyse(const CompressedSparseMatrix<T>& a, double sign, std::size_t max_entries) {
    QV_CHECK(a.is_csr() && a.nrow == a.ncol, "BoundedLdlt: a square CSR matrix is needed");
    impl_ = std::make_unique<Impl>();
    const std::size_t n = a.nrow;
    // The factor and its input keep int indices: the shifted matrix (at most
    // nnz + n entries, its upper triangle fewer) and the factor must fit them.
    constexpr auto kMaxIndex = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (n == 0 || n >= kMaxIndex || a.nnz() >= kMaxIndex - n || max_entries >= kMaxIndex) return false;

    const Perm inverse = minimum_degree(a);
    impl_->perm = inverse.inverse();
    permuted_upper(a, sign, impl_->perm, impl_->upper);

    impl_->entries = factor_count(impl_->upper, max_entries);
    if (impl_->entries > max_entries) {
        impl_ = std::make_unique<Impl>();
        return false;
    }
    SpMat& up = impl_->upper;
    impl_->diag_pos.assign(n, -1);
    impl_->base.assign(n, 0.0);
    for (int k = 0; k < static_cast<int>(n); ++k) {
        const int last = up.outerIndexPtr()[k + 1] - 1;
        QV_CHECK(last >= up.outerIndexPtr()[k] && up.innerIndexPtr()[last] == k, "BoundedLdlt: diagonal missing");
        impl_->diag_pos[static_cast<std::size_t>(k)] = last;
        impl_->base[static_cast<std::size_t>(k)] = up.valuePtr()[last];
    }
    impl_->ldlt.analyse_preordered(up);
    impl_->work.resize(static_cast<Eigen::Index>(n));
    return impl_->ldlt.info() == Eigen::Success;
}

bool BoundedLdlt::factorise(double shift) {
    QV_CHECK(!impl_->diag_pos.empty(), "BoundedLdlt: factorise before analyse");
    impl_->ready = false;
    SpMat& up = impl_->upper;
    for (std::size_t k = 0; k < impl_->diag_pos.size(); ++k)
        up.valuePtr()[impl_->diag_pos[k]] = impl_->base[k] + shift;
    impl_->ldlt.factorize(up);
    if (impl_->ldlt.info() != Eigen::Success) return false;
    const Eigen::VectorXd& d = impl_->ldlt.pivots();
    for (Eigen::Index i = 0; i < d.size(); ++i)
        if (!(d(i) > 0.0) || !std::isfinite(d(i))) return false;
    impl_->ready = true;
    return true;
}

void BoundedLdlt::solve(const std::vector<double>& x, std::vector<double>& y) const {
    QV_CHECK(impl_->ready, "BoundedLdlt: solve without a factor");
    const auto n = static_cast<Eigen::Index>(impl_->diag_pos.size());
    QV_CHECK(static_cast<Eigen::Index>(x.size()) == n && static_cast<Eigen::Index>(y.size()) >= n,
             "BoundedLdlt: vector length");
    // z = P x; L D L^T z' = z in place, as the library's own solve runs
    // it; y = P^T z'
    const int* p = impl_->perm.indices().data();
    Eigen::VectorXd& z = impl_->work;
    for (Eigen::Index i = 0; i < n; ++i) z(p[i]) = x[static_cast<std::size_t>(i)];
    const auto& f = impl_->ldlt;
    const bool off_diagonal = f.matrixL().nestedExpression().nonZeros() > 0;
    if (off_diagonal) f.matrixL().solveInPlace(z);
    z = f.pivots().asDiagonal().inverse() * z;
    if (off_diagonal) f.matrixU().solveInPlace(z);
    for (Eigen::Index i = 0; i < n; ++i) y[static_cast<std::size_t>(i)] = z(p[i]);
}

std::size_t BoundedLdlt::factor_entries() const { return impl_->entries; }

template bool BoundedLdlt::analyse<float>(const CompressedSparseMatrix<float>&, double, std::size_t);
template bool BoundedLdlt::analyse<double>(const CompressedSparseMatrix<double>&, double, std::size_t);

}  // namespace quorvex::linalg
