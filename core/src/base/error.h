// Error values of the core: every fallible operation returns Result<T>.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace ostrel {

// Lets a caller branch on the sort of failure without inspecting the text.
enum class ErrorKind { Message, WrongPassword, KeysUsedUp, Library };

// The text is the whole user-facing message; no kind adds a prefix to it.
// WrongPassword carries no text (the command layer supplies it).
struct CoreError {
    ErrorKind kind = ErrorKind::Message;
    std::string text;

    static CoreError message(std::string t) { return {ErrorKind::Message, std::move(t)}; }
    static CoreError wrong_password() { return {ErrorKind::WrongPassword, {}}; }
    static CoreError keys_used_up(std::string t) { return {ErrorKind::KeysUsedUp, std::move(t)}; }
    static CoreError library(std::string t) { return {ErrorKind::Library, std::move(t)}; }

    // Equal means the same kind and the same text.
    bool operator==(const CoreError&) const = default;
};

// Holds a value at index 0 or an error at index 1. Both constructors are implicit, so a function
// can return either one directly, and the alternative is picked by position instead of by type
// conversion.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(CoreError err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Check ok() first: on a failure the assert fires, and where asserts are compiled out std::get
    // throws.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // Returns a reference into the expiring Result, so move the value out before that Result is
    // destroyed.
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const CoreError& error() const& { assert(!ok()); return std::get<1>(v_); }
    CoreError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, CoreError> v_;
};

// With no value to store, a default-constructed Result is the success case, which is what `return
// {};` produces.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(CoreError err) : err_(std::move(err)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const CoreError& error() const& { assert(failed_); return err_; }
    CoreError&& error() && { assert(failed_); return std::move(err_); }

private:
    CoreError err_;
    bool failed_ = false;
};

// Propagate an error from an expression returning Result<...>.
#define OSTREL_TRY(var, expr)                              \
    auto var##_result__ = (expr);                          \
    if (!var##_result__.ok())                              \
        return std::move(var##_result__).error();          \
    auto var = std::move(var##_result__).value()

// The do-while makes this one statement, usable under an if without braces. OSTREL_TRY cannot be
// used that way, because it has to leave `var` declared in the caller's scope.
#define OSTREL_TRY_VOID(expr)                              \
    do {                                                   \
        auto r__ = (expr);                                 \
        if (!r__.ok()) return std::move(r__).error();      \
    } while (0)

}  // namespace ostrel
