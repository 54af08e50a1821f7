// Internal faults: an abort of the current computation that unwinds to the
// routine's R wrapper, which turns it into an R error. A fault may carry a
// text (shown to the R user) or none (the wrapper then names the routine).
#pragma once

#include <exception>
#include <string>

namespace quorvex::core {

class Fault : public std::exception {
public:
    Fault() = default;
    explicit Fault(std::string text) : text_(std::move(text)), has_text_(true) {}
    const char* what() const noexcept override { return has_text_ ? text_.c_str() : ""; }
    bool has_text() const noexcept { return has_text_; }
    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
    bool has_text_ = false;
};

// Raise an internal fault with a text.
[[noreturn]] inline void fail(std::string text) { throw Fault(std::move(text)); }

// Raise an internal fault without a text.
[[noreturn]] inline void fail_silent() { throw Fault(); }

}  // namespace quorvex::core

// Check an invariant; on failure raise an internal fault carrying `text`.
#define QV_CHECK(cond, text)                                   \
    do {                                                       \
        if (!(cond)) ::quorvex::core::fail(std::string(text)); \
    } while (0)
