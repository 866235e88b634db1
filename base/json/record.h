#pragma once

// Records and tagged unions, each declared once beside its struct:
//
//   template <> struct json::Record<PactRule> {
//       static constexpr std::string_view name = "PactRule";
//       static constexpr auto members = json::members(
//           json::required("pattern", &PactRule::pattern),
//           json::defaulted("weight", &PactRule::weight),
//           json::optional("note", &PactRule::note, json::SkipIfNone));
//       // optional: static PactRule make_default();
//   };
//
// The declaration order is the positional order and the written order. The
// same table reads from text, from a generic value and from buffered content,
// in object or positional form, and writes text (compact or pretty) or a value.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "base/json/codec.h"

namespace omba::json {

/// How an absent member reads.
enum class Presence : uint8_t {
    /// "missing field `{}`" in an object; "invalid length" when a positional
    /// array ends before it.
    Required,
    /// Takes the record's default value, in both forms.
    Default,
    /// An optional that reads as none when its key is missing, but that a
    /// positional array must still hold.
    NoneIfMissingKey,
};

/// How an empty optional member writes; `SkipEmpty` leaves out a defaulted
/// text or list member that is empty (it then reads back as its default).
/// `SkipInText` writes null into a value (the Duvire's sorted trees) and
/// leaves the member out of declaration-order text (the Davidudu's replies),
/// for records the two programs write differently.
enum class Absent : uint8_t { WriteNull, Skip, SkipEmpty, SkipInText };
inline constexpr Absent SkipIfNone = Absent::Skip;
inline constexpr Absent SkipIfEmpty = Absent::SkipEmpty;
inline constexpr Absent SkipInText = Absent::SkipInText;

template <class T, class M>
struct Field {
    std::string_view name;
    M T::*ptr;
    Presence presence;
    Absent absent;

    using Owner = T;
    using Type = M;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view name, M T::*ptr) {
    return {name, ptr, Presence::Required, Absent::WriteNull};
}

template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view name, M T::*ptr) {
    return {name, ptr, Presence::Default, Absent::WriteNull};
}

/// A defaulted text or list member left out when written empty.
template <class T, class M>
    requires requires(const M& m) { m.empty(); }
constexpr Field<T, M> defaulted(std::string_view name, M T::*ptr, Absent absent) {
    return {name, ptr, Presence::Default, absent};
}

/// An optional member: null and absence both read as none.
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view name, std::optional<M> T::*ptr,
                                              Absent absent = Absent::WriteNull) {
    return {name, ptr, Presence::Default, absent};
}

/// An optional member that a positional array must still hold.
template <class T, class M>
constexpr Field<T, std::optional<M>> optional_in_object(std::string_view name, std::optional<M> T::*ptr,
                                                        Absent absent = Absent::WriteNull) {
    return {name, ptr, Presence::NoneIfMissingKey, absent};
}

template <class... Fields>
constexpr std::tuple<Fields...> members(Fields... fields) {
    return std::tuple<Fields...>(fields...);
}

template <class T>
struct Record;

template <class T>
concept DeclaredRecord = requires {
    Record<T>::name;
    Record<T>::members;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
T make_default() {
    if constexpr (requires { Record<T>::make_default(); })
        return Record<T>::make_default();
    else
        return T{};
}

template <class T>
constexpr size_t member_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::members)>>;
}

/// Calls f(field) for the field at run-time index `index`.
template <class Tuple, class F, size_t... Is>
Status visit_field(const Tuple& fields, size_t index, F&& f, std::index_sequence<Is...>) {
    Status result;
    (void)((index == Is ? (result = f(std::get<Is>(fields)), true) : false) || ...);
    return result;
}

template <class T>
size_t find_member(std::string_view key) {
    size_t found = member_count<T>();
    size_t i = 0;
    std::apply([&](const auto&... field) { (void)((field.name == key ? (found = i, true) : (++i, false)) || ...); },
               Record<T>::members);
    return found;
}

/// Reads the members of T from an object-form access; `expected` and the
/// names come from the caller so unions can reuse it for their variants.
/// `EveryDefaulted` lets every member be left out, whatever its presence.
template <class T, bool EveryDefaulted = false, class MapAccess>
Status read_members(MapAccess& map, T& out) {
    constexpr size_t count = member_count<T>();
    static_assert(count <= 64, "a record holds at most 64 members");
    const auto& fields = Record<T>::members;
    uint64_t seen = 0;
    std::string_view key;
    for (;;) {
        bool more = OMBA_TRY(map.next_key(key));
        if (!more)
            break;
        size_t index = find_member<T>(key);
        if (index == count) {
            OMBA_TRY(map.skip());
            continue;
        }
        if (seen & (uint64_t{1} << index))
            return message::duplicate_field(key);
        seen |= uint64_t{1} << index;
        OMBA_TRY(visit_field(
            fields, index, [&](const auto& field) { return map.value(out.*field.ptr); },
            std::make_index_sequence<count>{}));
    }
    // Missing members are reported in declaration order, the first only.
    Status missing;
    size_t i = 0;
    std::apply(
        [&](const auto&... field) {
            ((missing.ok() && !EveryDefaulted && field.presence == Presence::Required && !(seen & (uint64_t{1} << i))
                  ? (missing = message::missing_field(field.name), ++i)
                  : ++i),
             ...);
        },
        fields);
    return missing;
}

/// Reads the members of T by position; `expected` names the record in the
/// "invalid length" text. `EveryDefaulted` lets the array end before any member.
template <class T, bool EveryDefaulted = false, class SeqAccess>
Status read_positional(SeqAccess& seq, T& out, std::string_view expected) {
    Status result;
    size_t i = 0;
    bool ended = false;
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                if (!result.ok())
                    return;
                if (!ended) {
                    Result<bool> more = seq.next();
                    if (!more.ok()) {
                        result = std::move(more).error();
                        return;
                    }
                    ended = !more.value();
                }
                if (ended) {
                    if (!EveryDefaulted && f.presence != Presence::Default)
                        result = message::invalid_length(i, expected);
                    ++i;
                    return;
                }
                result = seq.element(out.*f.ptr);
                ++i;
            };
            (one(field), ...);
        },
        Record<T>::members);
    return result;
}

/// Whether a member is left out when written, by its writing policy.
template <class F, class T>
bool left_out(const F& f, const T& v, bool text) {
    using M = typename F::Type;
    if constexpr (is_optional<M>::value)
        return (f.absent == Absent::Skip || (text && f.absent == Absent::SkipInText)) && !(v.*f.ptr);
    else if constexpr (requires(const M& m) { m.empty(); })
        return f.absent == Absent::SkipEmpty && (v.*f.ptr).empty();
    else
        return false;
}

template <class T>
void write_members(Writer& w, const T& v) {
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                using M = typename std::remove_cvref_t<decltype(f)>::Type;
                if (left_out(f, v, true))
                    return;
                w.key(f.name);
                Codec<M>::write(w, v.*f.ptr);
            };
            (one(field), ...);
        },
        Record<T>::members);
}

template <class T>
void members_to_value(std::vector<Member>& out, const T& v) {
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                using M = typename std::remove_cvref_t<decltype(f)>::Type;
                if (left_out(f, v, false))
                    return;
                out.emplace_back(std::string(f.name), Codec<M>::to_value(v.*f.ptr));
            };
            (one(field), ...);
        },
        Record<T>::members);
}

} // namespace detail

/// "struct X": what a record expects in "invalid type" texts.
template <DeclaredRecord T>
std::string record_expected() {
    return "struct " + std::string(Record<T>::name);
}

template <DeclaredRecord T>
struct Codec<T> {
    template <class Source>
    static Status read(Source& source, T& out) {
        out = detail::make_default<T>();
        static const std::string expected = record_expected<T>();
        static const std::string positional = message::struct_with(Record<T>::name, detail::member_count<T>());
        return source.read_struct(
            expected, [&](auto& map) { return detail::read_members(map, out); },
            [&](auto& seq) { return detail::read_positional(seq, out, positional); });
    }
    static void write(Writer& w, const T& v) {
        w.begin_object();
        detail::write_members(w, v);
        w.end_object();
    }
    static Value to_value(const T& v) {
        std::vector<Member> members;
        members.reserve(detail::member_count<T>());
        detail::members_to_value(members, v);
        return Value(Object::from_members(std::move(members)));
    }
};

/// Reads a record as if every member were declared defaulted: a missing key,
/// or a positional array that ends early, leaves the member at the record's
/// default. Everything else reads as the record does: unknown keys are
/// skipped and a repeated key is refused. For files people write by hand,
/// where a record's own declaration is stricter:
///   Facts facts = OMBA_TRY(json::read_text<json::EveryMemberDefaulted<Facts>>(text)).value;
template <DeclaredRecord T>
struct EveryMemberDefaulted {
    T value;
};

template <DeclaredRecord T>
struct Codec<EveryMemberDefaulted<T>> {
    template <class Source>
    static Status read(Source& source, EveryMemberDefaulted<T>& out) {
        out.value = detail::make_default<T>();
        static const std::string expected = record_expected<T>();
        static const std::string positional = message::struct_with(Record<T>::name, detail::member_count<T>());
        return source.read_struct(
            expected, [&](auto& map) { return detail::read_members<T, true>(map, out.value); },
            [&](auto& seq) { return detail::read_positional<T, true>(seq, out.value, positional); });
    }
};

// --- tagged unions ----------------------------------------------------------

/// Declares an internally tagged union over a std::variant of records:
///   template <> struct json::Union<Intervention> {
///       static constexpr std::string_view name = "Intervention";
///       static constexpr std::string_view tag = "kind";
///       static constexpr std::array<std::string_view, 2> words{"message", "cover"};
///       static constexpr std::array<std::string_view, 2> variants{"Message", "Cover"};
///   };
/// An alternative without a Record declaration carries no members.
template <class V>
struct Union;

template <class V>
concept DeclaredUnion = requires {
    Union<V>::name;
    Union<V>::tag;
    Union<V>::words;
    Union<V>::variants;
};

namespace detail {

/// The tag of a union, read as a word from a fixed list.
struct VariantTag {
    std::span<const std::string_view> words;
    std::optional<size_t> index;
    /// The tag may also be the variant's index.
    bool index_tags = false;
};

template <class V>
constexpr bool union_index_tags() {
    if constexpr (requires { Union<V>::index_tags; })
        return Union<V>::index_tags;
    else
        return false;
}

} // namespace detail

template <>
struct Codec<detail::VariantTag> {
    template <class Source>
    static Status read(Source& source, detail::VariantTag& tag) {
        auto match = [&](std::string_view word) -> Status {
            for (size_t i = 0; i < tag.words.size(); ++i) {
                if (tag.words[i] == word) {
                    tag.index = i;
                    return ok();
                }
            }
            return message::unknown_variant(word, tag.words);
        };
        if (!tag.index_tags)
            return source.read_identifier("variant identifier", match);
        return source.read_identifier_or_index("variant identifier", match, [&](uint64_t index) -> Status {
            if (index >= tag.words.size())
                return message::invalid_value(found::unsigned_integer(index),
                                              "variant index 0 <= i < " + std::to_string(tag.words.size()));
            tag.index = static_cast<size_t>(index);
            return ok();
        });
    }
};

namespace detail {

template <class Alt>
constexpr size_t alternative_member_count() {
    if constexpr (DeclaredRecord<Alt>)
        return member_count<Alt>();
    else
        return 0;
}

template <class V, size_t... Is>
Status read_alternative(size_t index, const Value& content, V& out, std::index_sequence<Is...>) {
    Status result;
    auto one = [&]<size_t I>(std::integral_constant<size_t, I>) {
        using Alt = std::variant_alternative_t<I, V>;
        Alt alt{};
        if constexpr (DeclaredRecord<Alt>)
            alt = make_default<Alt>();
        ValueSource source(content, SourceMode::Content);
        static const std::string expected =
            "struct variant " + std::string(Union<V>::name) + "::" + std::string(Union<V>::variants[I]);
        static const std::string positional = message::struct_variant_with(
            Union<V>::name, Union<V>::variants[I], alternative_member_count<Alt>());
        if constexpr (DeclaredRecord<Alt>) {
            result = source.read_struct(
                expected, [&](auto& map) { return read_members(map, alt); },
                [&](auto& seq) { return read_positional(seq, alt, positional); });
        } else {
            // A variant without members accepts any members and no elements.
            result = source.read_struct(
                expected, [](auto&) { return ok(); }, [](auto&) { return ok(); });
        }
        if (result.ok())
            out = std::move(alt);
    };
    (void)((index == Is ? (one(std::integral_constant<size_t, Is>{}), true) : false) || ...);
    return result;
}

} // namespace detail

template <DeclaredUnion V>
struct Codec<V> {
    template <class Source>
    static Status read(Source& source, V& out) {
        static const std::string expected = "internally tagged enum " + std::string(Union<V>::name);
        constexpr std::string_view tag = Union<V>::tag;
        detail::VariantTag variant{Union<V>::words, std::nullopt, detail::union_index_tags<V>()};
        Value content;
        // First buffer: find the tag, keep every other member or element as
        // content in written order; then read the variant from that content.
        OMBA_TRY(source.read_any_container(
            expected,
            [&](auto& map) -> Status {
                std::vector<Member> rest;
                std::string_view key;
                for (;;) {
                    bool more = OMBA_TRY(map.next_key(key));
                    if (!more)
                        break;
                    if (key == tag) {
                        if (variant.index)
                            return message::duplicate_field(tag);
                        OMBA_TRY(map.value(variant));
                        continue;
                    }
                    rest.emplace_back(std::string(key), Value());
                    OMBA_TRY(map.content(rest.back().second));
                }
                if (!variant.index)
                    return message::missing_field(tag);
                content = Value(Object::in_written_order(std::move(rest)));
                return ok();
            },
            [&](auto& seq) -> Status {
                bool has_tag = OMBA_TRY(seq.next());
                if (!has_tag)
                    return message::missing_field(tag);
                OMBA_TRY(seq.element(variant));
                Array rest;
                for (;;) {
                    bool more = OMBA_TRY(seq.next());
                    if (!more)
                        break;
                    rest.emplace_back();
                    OMBA_TRY(seq.content(rest.back()));
                }
                content = Value(std::move(rest));
                return ok();
            }));
        return detail::read_alternative(*variant.index, content, out,
                                        std::make_index_sequence<std::variant_size_v<V>>{});
    }

    static void write(Writer& w, const V& v) {
        w.begin_object();
        w.key(Union<V>::tag);
        w.string(Union<V>::words[v.index()]);
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                if constexpr (DeclaredRecord<Alt>)
                    detail::write_members(w, alt);
            },
            v);
        w.end_object();
    }

    static Value to_value(const V& v) {
        std::vector<Member> members;
        members.emplace_back(std::string(Union<V>::tag), Value(Union<V>::words[v.index()]));
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                if constexpr (DeclaredRecord<Alt>)
                    detail::members_to_value(members, alt);
            },
            v);
        return Value(Object::from_members(std::move(members)));
    }
};

} // namespace omba::json
