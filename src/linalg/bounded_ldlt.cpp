#ifndef EIGEN_DONT_PARALLELIZE
#define EIGEN_DONT_PARALLELIZE
#endif
#include "linalg/bounded_ldlt.h"

#include "core/eigen.h"
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault.h"

namespace quorvex::linalg {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using Perm = Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int>;

struct BoundedLdlt::Impl {
    SpMat upper;                  // P B P^T, upper triangle with every diagonal entry stored
    std::vector<int> diag_pos;    // position of (k, k) in the values of `upper`
    std::vector<double> base;     // sign * A on the (permuted) diagonal
    Perm perm;                    // P
    std::size_t entries = 0;      // strictly lower entries of the factor
    Eigen::SimplicialLDLT<SpMat, Eigen::Upper, Eigen::NaturalOrdering<int>> ldlt;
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

// sign * A plus a stored zero diagonal, column-major, built straight from
// the rows without a triplet list: row i's entries go to their columns in
// row order, so every column lists its rows in ascending order, and
// repeated entries are summed in the rows' order (the matrix a triplet
// build gives, at the memory of the result alone).
template <class T>
SpMat shifted_columns(const CompressedSparseMatrix<T>& a, double sign) {
    const std::size_t n = a.nrow;
    const auto ni = static_cast<int>(n);
    SpMat full(ni, ni);
    full.resizeNonZeros(static_cast<Eigen::Index>(a.nnz() + n));
    int* outer = full.outerIndexPtr();
    int* inner = full.innerIndexPtr();
    double* value = full.valuePtr();
    std::fill(outer, outer + n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        ++outer[i + 1];
        for (std::size_t e = a.indptr[i]; e < a.indptr[i + 1]; ++e) ++outer[a.indices[e] + 1];
    }
    for (std::size_t c = 0; c < n; ++c) outer[c + 1] += outer[c];
    std::vector<int> cursor(outer, outer + n);
    for (std::size_t i = 0; i < n; ++i) {
        const int pos = cursor[i]++;
        inner[pos] = static_cast<int>(i);
        value[pos] = 0.0;
        for (std::size_t e = a.indptr[i]; e < a.indptr[i + 1]; ++e) {
            const int at = cursor[a.indices[e]]++;
            inner[at] = static_cast<int>(i);
            value[at] = sign * static_cast<double>(a.data[e]);
        }
    }
    // Repeated (row, column) pairs are adjacent within their column.
    int out = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const int lo = outer[c], hi = outer[c + 1];
        outer[c] = out;
        for (int p = lo; p < hi; ++p) {
            if (out > outer[c] && inner[out - 1] == inner[p]) {
                value[out - 1] += value[p];
            } else {
                inner[out] = inner[p];
                value[out] = value[p];
                ++out;
            }
        }
    }
    outer[n] = out;
    full.resizeNonZeros(out);
    return full;
}

// True when (r, c) stored implies (c, r) stored; columns list sorted rows.
bool pattern_symmetric(const SpMat& m) {
    const int* outer = m.outerIndexPtr();
    const int* inner = m.innerIndexPtr();
    for (int c = 0; c < m.cols(); ++c)
        for (int p = outer[c]; p < outer[c + 1]; ++p) {
            const int r = inner[p];
            if (!std::binary_search(inner + outer[r], inner + outer[r + 1], c)) return false;
        }
    return true;
}

// The approximate minimum degree ordering of the pattern of A^T + A. A
// symmetric pattern is its own A^T + A: it is then handed to the ordering as
// a copy of the pattern alone (no values, the ordering's elbow room reserved
// up front) instead of the transpose, the sum and their values, which gives
// the same ordering at a fraction of the memory. False, before anything is
// built, when A^T + A of a non-symmetric pattern (up to twice its entries)
// could outgrow the ordering's indices.
bool minimum_degree(const SpMat& full, Perm& inverse) {
    if (!pattern_symmetric(full)) {
        const auto entries = static_cast<std::size_t>(full.nonZeros());
        if (entries > std::numeric_limits<std::size_t>::max() / 2 ||
            !minimum_degree_fits(static_cast<std::size_t>(full.cols()), 2 * entries))
            return false;
        Eigen::AMDOrdering<int> amd;
        amd(full, inverse);
        return true;
    }
    const auto n = full.cols();
    const auto nnz = full.nonZeros();
    Eigen::SparseMatrix<char, Eigen::ColMajor, int> pattern(full.rows(), n);
    pattern.data().reserve(nnz + nnz / 5 + 2 * n);
    pattern.resizeNonZeros(nnz);
    std::copy(full.outerIndexPtr(), full.outerIndexPtr() + n + 1, pattern.outerIndexPtr());
    std::copy(full.innerIndexPtr(), full.innerIndexPtr() + nnz, pattern.innerIndexPtr());
    std::fill(pattern.valuePtr(), pattern.valuePtr() + nnz, char(0));
    Eigen::internal::minimum_degree_ordering(pattern, inverse);
    return true;
}

}  // namespace

bool minimum_degree_fits(std::size_t n, std::size_t pattern_entries) {
    constexpr auto kMaxIndex = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (n >= kMaxIndex || pattern_entries >= kMaxIndex) return false;
    // both below 2^31 here: no sum below overflows a 64-bit size
    const std::size_t grown = pattern_entries + pattern_entries / 5 + 2 * n;
    const std::size_t workspace = 8 * (n + 1);
    return grown < kMaxIndex && workspace < kMaxIndex;
}

template <class T>
bool BoundedLdlt::analyse(const CompressedSparseMatrix<T>& a, double sign, std::size_t max_entries) {
    QV_CHECK(a.is_csr() && a.nrow == a.ncol, "BoundedLdlt: a square CSR matrix is needed");
    impl_ = std::make_unique<Impl>();
    const std::size_t n = a.nrow;
    constexpr auto kMaxIndex = static_cast<std::size_t>(std::numeric_limits<int>::max());
    if (n == 0 || n >= kMaxIndex || a.nnz() + n >= kMaxIndex || max_entries >= kMaxIndex) return false;
    // the pattern of sign * A plus its diagonal holds at most nnz + n entries
    if (!minimum_degree_fits(n, a.nnz() + n)) return false;

    SpMat full = shifted_columns(a, sign);

    Perm inverse;
    if (!minimum_degree(full, inverse)) return false;
    impl_->perm = inverse.inverse();
    SpMat permuted(static_cast<int>(n), static_cast<int>(n));
    permuted.selfadjointView<Eigen::Upper>() = full.selfadjointView<Eigen::Lower>().twistedBy(impl_->perm);
    full = SpMat();
    // Sorted row indices in every column (a round trip through row storage).
    Eigen::SparseMatrix<double, Eigen::RowMajor, int> rows = permuted;
    impl_->upper = rows;
    rows = {};
    permuted = SpMat();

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
    impl_->ldlt.analyzePattern(up);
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
    const auto& d = impl_->ldlt.vectorD();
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
    const Eigen::Map<const Eigen::VectorXd> xv(x.data(), n);
    const Eigen::VectorXd z = impl_->ldlt.solve(impl_->perm * xv);
    Eigen::Map<Eigen::VectorXd>(y.data(), n) = impl_->perm.transpose() * z;
}

std::size_t BoundedLdlt::factor_entries() const { return impl_->entries; }

template bool BoundedLdlt::analyse<float>(const CompressedSparseMatrix<float>&, double, std::size_t);
template bool BoundedLdlt::analyse<double>(const CompressedSparseMatrix<double>&, double, std::size_t);

}  // namespace quorvex::linalg
