#pragma once

// The record codec. Every type that crosses a boundary as JSON has one Codec:
// built in here for the scalars, texts, lists, optionals and json::Value, and
// derived from one declaration for enumerations (json::Enum<E>), records
// (json::Record<T>) and tagged unions (json::Union<std::variant<...>>).
//
// A Codec<T> offers:
//   template <class Source> static Status read(Source&, T&);
//   static void write(Writer&, const T&);
//   static Value to_value(const T&);

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/messages.h"
#include "base/json/sources.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/result.h"

namespace omba::json {

// --- scalars ----------------------------------------------------------------

template <>
struct Codec<bool> {
    template <class Source>
    static Status read(Source& source, bool& out) {
        return source.read_bool(out, "a boolean");
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Value to_value(bool v) { return Value(v); }
};

namespace detail {

template <class Int>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<Int, uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<Int, uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<Int, uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<Int, uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<Int, int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<Int, int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<Int, int32_t>)
        return "i32";
    else
        return "i64";
}

template <class Int>
Status accept_integer(const Number& n, Int& out) {
    constexpr std::string_view name = integer_name<Int>();
    switch (n.kind) {
    case Number::Kind::Unsigned:
        if (n.u > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
            return message::invalid_value(found::unsigned_integer(n.u), name);
        out = static_cast<Int>(n.u);
        return ok();
    case Number::Kind::Signed:
        if constexpr (std::is_unsigned_v<Int>) {
            return message::invalid_value(found::signed_integer(n.i), name);
        } else {
            if (n.i < static_cast<int64_t>(std::numeric_limits<Int>::min()))
                return message::invalid_value(found::signed_integer(n.i), name);
            out = static_cast<Int>(n.i);
            return ok();
        }
    case Number::Kind::Double: return message::invalid_type(found::floating(n.d), name);
    }
    return ok();
}

} // namespace detail

template <class Int>
struct Codec<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool> && !std::is_same_v<Int, char>>> {
    template <class Source>
    static Status read(Source& source, Int& out) {
        return source.read_number(detail::integer_name<Int>(),
                                  [&](const Number& n) { return detail::accept_integer(n, out); });
    }
    static void write(Writer& w, Int v) {
        if constexpr (std::is_unsigned_v<Int>)
            w.unsigned_integer(v);
        else
            w.signed_integer(v);
    }
    static Value to_value(Int v) { return Value(v); }
};

template <>
struct Codec<double> {
    template <class Source>
    static Status read(Source& source, double& out) {
        return source.read_number("f64", [&](const Number& n) -> Status {
            switch (n.kind) {
            case Number::Kind::Unsigned: out = static_cast<double>(n.u); break;
            case Number::Kind::Signed: out = static_cast<double>(n.i); break;
            case Number::Kind::Double: out = n.d; break;
            }
            return ok();
        });
    }
    static void write(Writer& w, double v) { w.floating(v); }
    static Value to_value(double v) { return Value(v); }
};

template <>
struct Codec<std::string> {
    template <class Source>
    static Status read(Source& source, std::string& out) {
        return source.read_string(out, "a string");
    }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<Value> {
    template <class Source>
    static Status read(Source& source, Value& out) {
        return source.read_value(out);
    }
    static void write(Writer& w, const Value& v) { w.value(v); }
    static Value to_value(const Value& v) { return v; }
};

/// A value kept as it was written: members in written order, a repeated key
/// kept twice. A reader that must refuse repeated members reads a message
/// into this first and the message's record from it (`read_content`).
struct Content {
    Value value;
    bool operator==(const Content&) const = default;
};

template <>
struct Codec<Content> {
    template <class Source>
    static Status read(Source& source, Content& out) {
        return source.read_content(out.value);
    }
    static void write(Writer& w, const Content& v) { w.value(v.value); }
    static Value to_value(const Content& v) { return generic(v.value); }
};

// --- containers -------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
    template <class Source>
    static Status read(Source& source, std::optional<T>& out) {
        bool is_null = OMBA_TRY(source.take_null());
        if (is_null) {
            out.reset();
            return ok();
        }
        T inner{};
        OMBA_TRY(Codec<T>::read(source, inner));
        out = std::move(inner);
        return ok();
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
    static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

template <class T>
struct Codec<std::vector<T>> {
    template <class Source>
    static Status read(Source& source, std::vector<T>& out) {
        out.clear();
        return source.read_seq("a sequence", [&](auto& seq) -> Status {
            for (;;) {
                bool more = OMBA_TRY(seq.next());
                if (!more)
                    return ok();
                out.emplace_back();
                OMBA_TRY(seq.element(out.back()));
            }
        });
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const T& element : v)
            Codec<T>::write(w, element);
        w.end_array();
    }
    static Value to_value(const std::vector<T>& v) {
        Array array;
        array.reserve(v.size());
        for (const T& element : v)
            array.push_back(Codec<T>::to_value(element));
        return Value(std::move(array));
    }
};

/// A pair as a two-element array.
template <class A, class B>
struct Codec<std::pair<A, B>> {
    template <class Source>
    static Status read(Source& source, std::pair<A, B>& out) {
        static constexpr std::string_view expected = "a tuple of size 2";
        return source.read_seq(expected, [&](auto& seq) -> Status {
            bool more = OMBA_TRY(seq.next());
            if (!more)
                return message::invalid_length(0, expected);
            OMBA_TRY(seq.element(out.first));
            more = OMBA_TRY(seq.next());
            if (!more)
                return message::invalid_length(1, expected);
            return seq.element(out.second);
        });
    }
    static void write(Writer& w, const std::pair<A, B>& v) {
        w.begin_array();
        Codec<A>::write(w, v.first);
        Codec<B>::write(w, v.second);
        w.end_array();
    }
    static Value to_value(const std::pair<A, B>& v) {
        Array array;
        array.push_back(Codec<A>::to_value(v.first));
        array.push_back(Codec<B>::to_value(v.second));
        return Value(std::move(array));
    }
};

/// A map keyed by text; a repeated key keeps the later value.
template <class T>
struct Codec<std::map<std::string, T>> {
    template <class Source>
    static Status read(Source& source, std::map<std::string, T>& out) {
        out.clear();
        return source.read_map("a map", [&](auto& map) -> Status {
            std::string_view key;
            for (;;) {
                bool more = OMBA_TRY(map.next_key(key));
                if (!more)
                    return ok();
                T value{};
                OMBA_TRY(map.value(value));
                out.insert_or_assign(std::string(key), std::move(value));
            }
        });
    }
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        for (const auto& [key, value] : v) {
            w.key(key);
            Codec<T>::write(w, value);
        }
        w.end_object();
    }
    static Value to_value(const std::map<std::string, T>& v) {
        std::vector<Member> members;
        members.reserve(v.size());
        for (const auto& [key, value] : v)
            members.emplace_back(key, Codec<T>::to_value(value));
        return Value(Object::from_members(std::move(members)));
    }
};

// --- enumerations -----------------------------------------------------------

/// Declares an enumeration's words, in enumerator order:
///   template <> struct json::Enum<Disposition> {
///       static constexpr std::string_view name = "Disposition";
///       static constexpr std::array<std::string_view, 3> words{"allow", "warn", "deny"};
///   };
template <class E>
struct Enum;

template <class E>
concept DeclaredEnum = requires {
    Enum<E>::name;
    Enum<E>::words;
};

/// The enumerator for `word` (exact, letter case counts), if any.
template <DeclaredEnum E>
std::optional<E> enum_from_word(std::string_view word) {
    const auto& words = Enum<E>::words;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == word)
            return static_cast<E>(i);
    return std::nullopt;
}

template <DeclaredEnum E>
std::string_view enum_word(E e) {
    return Enum<E>::words[static_cast<size_t>(e)];
}

template <DeclaredEnum E>
struct Codec<E> {
    template <class Source>
    static Status read(Source& source, E& out) {
        return source.read_enum([&](std::string_view word) -> Status {
            std::optional<E> e = enum_from_word<E>(word);
            if (!e)
                return message::unknown_variant(word, Enum<E>::words);
            out = *e;
            return ok();
        });
    }
    static void write(Writer& w, E v) { w.string(enum_word(v)); }
    static Value to_value(E v) { return Value(enum_word(v)); }
};

} // namespace omba::json
