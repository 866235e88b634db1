#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace omba {

/// A failure as a value: the person-facing text, whole, and a small number a
/// caller may branch on (0 when the failing module defines no kinds).
struct Error {
    std::string message;
    int kind = 0;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    template <class Kind>
        requires std::is_enum_v<Kind>
    Error(std::string text, Kind k) : message(std::move(text)), kind(static_cast<int>(k)) {}

    template <class Kind>
        requires std::is_enum_v<Kind>
    bool is(Kind k) const {
        return kind == static_cast<int>(k);
    }
};

/// The value of an operation, or the error that stopped it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
                 !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
    Result(U&& value) : m_state(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return std::get<1>(m_state); }
    Error&& error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    void value() const {}

    const Error& error() const& { return m_error; }
    Error&& error() && { return std::move(m_error); }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

[[noreturn]] inline void die(const std::string& why) {
    std::fprintf(stderr, "omba: fatal: %s\n", why.c_str());
    std::fflush(stderr);
    std::abort();
}

/// Unwraps a result that cannot fail in context; a failure is a bug and stops
/// the program with the error's text.
template <class T>
T must(Result<T> result) {
    if (!result.ok())
        die(result.error().message);
    if constexpr (!std::is_void_v<T>)
        return std::move(result).value();
}

} // namespace omba

/// Evaluates a Result expression; on failure returns its error from the
/// enclosing function, otherwise yields the value.
#define OMBA_TRY(expr)                                                                                                 \
    ({                                                                                                                 \
        auto omba_try_result_ = (expr);                                                                                \
        if (!omba_try_result_.ok())                                                                                    \
            return std::move(omba_try_result_).error();                                                                \
        std::move(omba_try_result_).value();                                                                           \
    })
