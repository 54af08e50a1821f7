// A value or an error: the return type of every fallible algorithm.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "core/fault.h"

namespace quorvex::core {

// Tags a value as an error, so Result picks its error constructor even when T and E are the same
// type.
template <class E>
struct Err {
    E error;
};

// Decays its argument, so make_err("text") gives Err<const char*>, which converts into any Result
// whose E accepts a const char*.
template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT implicit
    // Takes part in overload resolution only when F converts to E.
    template <class F, class = std::enable_if_t<std::is_convertible_v<F, E>>>
    Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT implicit

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & {
        QV_CHECK(ok(), "called value() on an error result");
        return std::get<0>(v_);
    }
    const T& value() const& {
        QV_CHECK(ok(), "called value() on an error result");
        return std::get<0>(v_);
    }
    // Moves the value out of an expiring Result instead of copying it.
    T&& value() && {
        QV_CHECK(ok(), "called value() on an error result");
        return std::get<0>(std::move(v_));
    }
    E& error() & {
        QV_CHECK(!ok(), "called error() on a successful result");
        return std::get<1>(v_);
    }
    const E& error() const& {
        QV_CHECK(!ok(), "called error() on a successful result");
        return std::get<1>(v_);
    }
    E&& error() && {
        QV_CHECK(!ok(), "called error() on a successful result");
        return std::get<1>(std::move(v_));
    }

private:
    // Index 0 holds the value and index 1 holds the error, and ok() relies on that order.
    std::variant<T, E> v_;
};

// Result of an operation that yields nothing on success.
struct Unit {};

}  // namespace quorvex::core
