// R objects for the glue tests: fixtures written as R code and evaluated in
// the embedded session, held (preserved from R's collector) while in use.
#pragma once

#include <cpp11/R.hpp>

#include <string>

namespace rtest {

class RValue {
public:
    explicit RValue(SEXP s);
    ~RValue();
    RValue(const RValue&) = delete;
    RValue& operator=(const RValue&) = delete;
    RValue(RValue&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    SEXP get() const { return s_; }
    operator SEXP() const { return s_; }  // NOLINT implicit

private:
    SEXP s_;
};

// The value of the last expression of `code`, evaluated in the global
// environment; an R error throws std::runtime_error.
RValue eval_r(const std::string& code);

// Binds `value` to `name` in the global environment.
void define_r(const std::string& name, SEXP value);

}  // namespace rtest
