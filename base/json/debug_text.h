#pragma once

// The diagnostic text of a declared record, union or enumeration, walked from
// the same member tables as the codec: `Name { field: value, ... }`, texts in
// double quotes, absent optionals as None and present ones as Some(...).
//
// Secrets never appear: a record lists the members whose values are hidden
// (`static constexpr std::array<std::string_view, N> hidden{...}` beside its
// members), a type may write its own text through `json::Debug<T>`, and a
// free-form value shows its shape with every text hidden, because such values
// (settings, gate configurations) may carry keys and passwords.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/codec.h"
#include "base/json/record.h"

namespace omba::json {

/// A type's own diagnostic text: `static void write(std::string&, const T&)`.
template <class T> struct Debug;

inline constexpr std::string_view kHiddenText = "<hidden>";

namespace detail {

void debug_quoted(std::string& out, std::string_view s);
void debug_value(std::string& out, const Value& v);
/// "needs_setup" → "NeedsSetup".
void debug_camel(std::string& out, std::string_view word);

template <class T> bool hidden_member(std::string_view name) {
    if constexpr (requires { Record<T>::hidden; }) {
        for (std::string_view h : Record<T>::hidden)
            if (h == name)
                return true;
    }
    return false;
}

template <class T> void debug_any(std::string& out, const T& v);

template <class T> void debug_members(std::string& out, const T& v) {
    bool first = true;
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                out += first ? " { " : ", ";
                first = false;
                out += f.name;
                out += ": ";
                if (hidden_member<T>(f.name))
                    out += kHiddenText;
                else
                    debug_any(out, v.*f.ptr);
            };
            (one(field), ...);
        },
        Record<T>::members);
    if (!first)
        out += " }";
}

template <class T> void debug_any(std::string& out, const T& v) {
    if constexpr (requires { Debug<T>::write(out, v); }) {
        Debug<T>::write(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += std::to_string(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        out += display_float(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        debug_quoted(out, v);
    } else if constexpr (std::is_same_v<T, Value>) {
        debug_value(out, v);
    } else if constexpr (std::is_same_v<T, Content>) {
        debug_value(out, v.value);
    } else if constexpr (is_optional<T>::value) {
        if (!v) {
            out += "None";
        } else {
            out += "Some(";
            debug_any(out, *v);
            out += ')';
        }
    } else if constexpr (requires {
                             typename T::value_type;
                             v.size();
                             v.begin();
                         } &&
                         !std::is_same_v<T, std::string>) {
        if constexpr (requires { typename T::mapped_type; }) {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : v) {
                out += first ? "" : ", ";
                first = false;
                debug_quoted(out, key);
                out += ": ";
                debug_any(out, value);
            }
            out += '}';
        } else {
            out += '[';
            bool first = true;
            for (const auto& element : v) {
                out += first ? "" : ", ";
                first = false;
                debug_any(out, element);
            }
            out += ']';
        }
    } else if constexpr (DeclaredEnum<T>) {
        debug_camel(out, enum_word(v));
    } else if constexpr (DeclaredRecord<T>) {
        out += Record<T>::name;
        debug_members(out, v);
    } else if constexpr (DeclaredUnion<T>) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                out += Union<T>::variants[v.index()];
                if constexpr (DeclaredRecord<Alt>)
                    debug_members(out, alt);
            },
            v);
    } else {
        static_assert(sizeof(T) == 0, "no diagnostic text for this type");
    }
}

} // namespace detail

/// The diagnostic text of `value` (never holds a hidden member's value).
template <class T> std::string debug_text(const T& value) {
    std::string out;
    detail::debug_any(out, value);
    return out;
}

} // namespace omba::json
