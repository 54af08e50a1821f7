// The frame of every registered routine: conversions and bodies run inside
// `run`, which turns every failure into an R error after all native values
// of the call have been released.
#pragma once

#include <cpp11/R.hpp>
#include <cpp11/protect.hpp>

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "core/fault.h"
#include "core/log.h"

namespace quorvex::r {

// An argument that could not be converted; its text is the R error message.
struct ConversionError {
    std::string text;
};

// The error value a routine body returns in place of its result.
struct RoutineError {
    std::string text;
};

[[noreturn]] inline void routine_error(std::string text) { throw RoutineError{std::move(text)}; }

// True when QUORVEX_DEBUG_FAULTS is "1" or "true" (any case): failures are
// then also reported on standard error. Silent otherwise.
bool fault_diagnostics_enabled();

// Stores the text in the process-wide last-error slot and raises it as an
// R error with format "%s". Never returns.
[[noreturn]] void raise_r_error(std::string text);

// Runs `body` (which converts the arguments, computes and builds the R
// result) and returns its SEXP. Every failure becomes an R error:
// conversion failures and body errors with their texts, internal faults with
// their own text or "User function panicked: <routine>". R errors raised by
// R's own API inside the body unwind through C++ destructors first.
template <class Body>
SEXP run(const char* routine, Body&& body) {
    std::string error;
    bool failed = false;
    SEXP token = nullptr;
    SEXP result = R_NilValue;
    try {
        result = body();
    } catch (const cpp11::unwind_exception& e) {
        token = e.token;
    } catch (const ConversionError& e) {
        error = e.text;
        failed = true;
    } catch (const RoutineError& e) {
        error = e.text;
        failed = true;
    } catch (const core::Fault& e) {
        error = e.has_text() ? e.text() : std::string("User function panicked: ") + routine;
        failed = true;
    } catch (const std::bad_alloc&) {
        error = std::string("User function panicked: ") + routine;
        failed = true;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        error = what.empty() ? std::string("User function panicked: ") + routine : what;
        failed = true;
    } catch (...) {
        error = std::string("User function panicked: ") + routine;
        failed = true;
    }
    // lines that workers left in the queue go out before the call returns
    core::drain_queued_lines();
    if (token != nullptr) R_ContinueUnwind(token);
    if (failed && fault_diagnostics_enabled()) REprintf("quorvex: %s failed: %s\n", routine, error.c_str());
    if (failed) raise_r_error(std::move(error));
    return result;
}

}  // namespace quorvex::r
