// Sparse LDL^T factor of a shifted symmetric matrix B = sign * A + shift * I,
// with a fill-reducing (approximate minimum degree) ordering, built only when
// the factor stays within a given number of stored entries. The symbolic count
// runs before anything of the factor's size is allocated and stops as soon as
// the bound is passed, so refusing a dense-filling matrix costs about the
// bound's worth of work. Solves are sequential: the same bits at any thread
// count; one factor takes one solve at a time (they share its workspace).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "linalg/sparse_matrix.h"

namespace quorvex::linalg {

class BoundedLdlt {
public:
    BoundedLdlt();
    ~BoundedLdlt();
    BoundedLdlt(BoundedLdlt&&) noexcept;
    BoundedLdlt& operator=(BoundedLdlt&&) noexcept;

    // Orders and counts the factor of sign * A + s I (A a square CSR matrix,
    // symmetric; the diagonal pattern is added). The ordering works in 64-bit
    // indices; the factor keeps int indices. False when the strictly lower
    // factor would hold more than `max_entries` entries or the shifted matrix
    // does not fit the factor's indices (checked before any pattern is
    // built); nothing large is kept then.
    template <class T>
    bool analyse(const CompressedSparseMatrix<T>& a, double sign, std::size_t max_entries);

    // Numeric factor with shift s. False unless every pivot is positive and
    // finite (B positive definite to working precision).
    bool factorise(double shift);

    // y = B^-1 x (both of length n).
    void solve(const std::vector<double>& x, std::vector<double>& y) const;

    std::size_t factor_entries() const;  // strictly lower entries, known after analyse

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex::linalg
