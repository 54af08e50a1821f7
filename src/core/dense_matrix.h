// A dense matrix of f32 or f64 with row and column strides. An owned matrix
// is column-major (row stride 1, column stride = row count); a view points
// at memory it does not own (an R matrix, another matrix) and is read-only.
#pragma once

#include <cstddef>
#include <vector>

#include "core/fault.h"
#include "core/huge_pages.h"

namespace quorvex::core {

template <class T>
class DenseMatrix {
public:
    DenseMatrix() = default;

    // Owned n x d matrix filled with `fill`.
    DenseMatrix(std::size_t nrow, std::size_t ncol, T fill = T(0))
        : storage_(checked_size(nrow, ncol), fill), nrow_(nrow), ncol_(ncol), row_stride_(1), col_stride_(nrow) {
        data_ = storage_.data();
    }

    // Read-only view of foreign memory.
    static DenseMatrix view(const T* data, std::size_t nrow, std::size_t ncol, std::size_t row_stride,
                            std::size_t col_stride) {
        DenseMatrix m;
        m.data_ = const_cast<T*>(data);
        m.nrow_ = nrow;
        m.ncol_ = ncol;
        m.row_stride_ = row_stride;
        m.col_stride_ = col_stride;
        m.is_view_ = true;
        return m;
    }

    // Owned matrix from a column-major array of nrow * ncol values.
    static DenseMatrix from_col_major(std::vector<T> values, std::size_t nrow, std::size_t ncol) {
        QV_CHECK(values.size() == checked_size(nrow, ncol), "column-major buffer has the wrong length");
        DenseMatrix m;
        m.storage_ = std::move(values);
        m.data_ = m.storage_.data();
        m.nrow_ = nrow;
        m.ncol_ = ncol;
        m.row_stride_ = 1;
        m.col_stride_ = nrow;
        return m;
    }

    // Owned matrix from a row-major array of nrow * ncol values.
    static DenseMatrix from_row_major(const std::vector<T>& values, std::size_t nrow, std::size_t ncol) {
        QV_CHECK(values.size() == checked_size(nrow, ncol), "row-major buffer has the wrong length");
        DenseMatrix m(nrow, ncol);
        for (std::size_t i = 0; i < nrow; ++i)
            for (std::size_t j = 0; j < ncol; ++j) m.storage_[i + j * nrow] = values[i * ncol + j];
        return m;
    }

    DenseMatrix(const DenseMatrix& o) { *this = o; }
    DenseMatrix& operator=(const DenseMatrix& o) {
        if (this == &o) return *this;
        storage_ = o.storage_;
        nrow_ = o.nrow_;
        ncol_ = o.ncol_;
        row_stride_ = o.row_stride_;
        col_stride_ = o.col_stride_;
        is_view_ = o.is_view_;
        data_ = is_view_ ? o.data_ : storage_.data();
        return *this;
    }
    DenseMatrix(DenseMatrix&& o) noexcept { *this = std::move(o); }
    DenseMatrix& operator=(DenseMatrix&& o) noexcept {
        if (this == &o) return *this;
        storage_ = std::move(o.storage_);
        nrow_ = o.nrow_;
        ncol_ = o.ncol_;
        row_stride_ = o.row_stride_;
        col_stride_ = o.col_stride_;
        is_view_ = o.is_view_;
        data_ = is_view_ ? o.data_ : storage_.data();
        o.data_ = nullptr;
        o.nrow_ = o.ncol_ = 0;
        return *this;
    }

    std::size_t nrow() const { return nrow_; }
    std::size_t ncol() const { return ncol_; }
    std::size_t row_stride() const { return row_stride_; }
    std::size_t col_stride() const { return col_stride_; }
    bool is_view() const { return is_view_; }
    bool empty() const { return nrow_ == 0 || ncol_ == 0; }

    const T* data() const { return data_; }
    T* mutable_data() {
        QV_CHECK(!is_view_, "a matrix view is read-only");
        return data_;
    }

    T operator()(std::size_t i, std::size_t j) const { return data_[i * row_stride_ + j * col_stride_]; }
    T& at(std::size_t i, std::size_t j) {
        QV_CHECK(!is_view_, "a matrix view is read-only");
        return data_[i * row_stride_ + j * col_stride_];
    }

    // Pointer to column j (contiguous when row_stride() == 1).
    const T* col(std::size_t j) const { return data_ + j * col_stride_; }
    T* mutable_col(std::size_t j) { return mutable_data() + j * col_stride_; }

    // Row-major copy of the elements (n * d values).
    // Large copies are advised onto huge pages: indexes read their rows at
    // random.
    std::vector<T> to_row_major() const {
        std::vector<T> out;
        reserve_huge(out, nrow_ * ncol_);
        out.resize(nrow_ * ncol_);
        // In blocks of rows, so the rows being written stay in cache while
        // a column-major source is read down its columns.
        constexpr std::size_t kRows = 64;
        for (std::size_t i0 = 0; i0 < nrow_; i0 += kRows) {
            const std::size_t i1 = nrow_ - i0 < kRows ? nrow_ : i0 + kRows;
            for (std::size_t j = 0; j < ncol_; ++j)
                for (std::size_t i = i0; i < i1; ++i) out[i * ncol_ + j] = (*this)(i, j);
        }
        return out;
    }

    // Column-major copy of the elements (n * d values).
    std::vector<T> to_col_major() const {
        std::vector<T> out(nrow_ * ncol_);
        for (std::size_t j = 0; j < ncol_; ++j)
            for (std::size_t i = 0; i < nrow_; ++i) out[i + j * nrow_] = (*this)(i, j);
        return out;
    }

    static std::size_t checked_size(std::size_t nrow, std::size_t ncol) {
        QV_CHECK(ncol == 0 || nrow <= static_cast<std::size_t>(-1) / ncol, "matrix size overflows");
        return nrow * ncol;
    }

private:
    std::vector<T> storage_;
    T* data_ = nullptr;
    std::size_t nrow_ = 0, ncol_ = 0, row_stride_ = 1, col_stride_ = 0;
    bool is_view_ = false;
};

}  // namespace quorvex::core
