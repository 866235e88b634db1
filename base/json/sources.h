#pragma once

// The two places records are read from. A codec reads through a source and
// never sees which one it has:
// - TextSource streams over JSON text, visits members in written order, and
//   places errors at the text position where reading stopped;
// - ValueSource walks a json::Value: a generic value (objects sorted, surplus
//   array elements reported as "fewer elements in array") or buffered content
//   (written order, surplus elements reported as "N elements in sequence").

#include <string>
#include <string_view>

#include "base/json/messages.h"
#include "base/json/text_reader.h"
#include "base/json/value.h"
#include "base/result.h"

namespace omba::json {

template <class T, class = void>
struct Codec;

enum class SourceMode : uint8_t { Value, Content };

class TextSource {
public:
    explicit TextSource(TextReader& reader) : m_reader(reader) {}

    TextReader& reader() { return m_reader; }

    Status read_bool(bool& out, std::string_view expected) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c == 't' || c == 'f') {
            m_reader.eat();
            OMBA_TRY(m_reader.parse_ident(c == 't' ? "rue" : "alse"));
            out = c == 't';
            return ok();
        }
        return m_reader.peek_invalid_type(expected);
    }

    /// Reads a number and hands it to `accept`, whose error is placed after
    /// the number.
    template <class Accept>
    Status read_number(std::string_view expected, Accept&& accept) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c != '-' && (c < '0' || c > '9'))
            return m_reader.peek_invalid_type(expected);
        Number n = OMBA_TRY(m_reader.parse_number());
        Status accepted = accept(n);
        if (!accepted)
            return m_reader.fix(std::move(accepted).error());
        return ok();
    }

    Status read_string(std::string& out, std::string_view expected) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c != '"')
            return m_reader.peek_invalid_type(expected);
        m_reader.eat();
        return m_reader.parse_string(out);
    }

    /// A word from a fixed list (an identifier): the text must be a string;
    /// `match` answers its error for a word that is not on the list.
    template <class Match>
    Status read_identifier(std::string_view expected, Match&& match) {
        std::string word;
        OMBA_TRY(read_string(word, expected));
        Status matched = match(std::string_view(word));
        if (!matched)
            return m_reader.fix(std::move(matched).error());
        return ok();
    }

    /// A variant tag that may be a word or a non-negative index: `match`
    /// answers a word, `index` an index; any other value is refused as
    /// `expected`.
    template <class Match, class Index>
    Status read_identifier_or_index(std::string_view expected, Match&& match, Index&& index) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c == '"')
            return read_identifier(expected, match);
        if (c != '-' && (c < '0' || c > '9'))
            return m_reader.peek_invalid_type(expected);
        Number n = OMBA_TRY(m_reader.parse_number());
        Status accepted =
            n.kind == Number::Kind::Unsigned ? index(n.u) : Status(message::invalid_type(n.found(), expected));
        if (!accepted)
            return m_reader.fix(std::move(accepted).error());
        return ok();
    }

    Status read_value(Value& out) { return m_reader.parse_value(out, MemberOrder::Sorted); }

    /// A value kept as written: members in written order, repeats included.
    Status read_content(Value& out) { return m_reader.parse_value(out, MemberOrder::Written); }

    /// For an optional: takes a null and answers true, else leaves the reader
    /// on the value and answers false.
    Result<bool> take_null() {
        if (m_reader.parse_whitespace() != 'n')
            return false;
        m_reader.eat();
        OMBA_TRY(m_reader.parse_ident("ull"));
        return true;
    }

    class MapAccess {
    public:
        explicit MapAccess(TextSource& source) : m_source(source) {}
        TextSource& source() { return m_source; }

        /// Answers false at the closing brace (left for the caller).
        Result<bool> next_key(std::string_view& key) {
            bool more = OMBA_TRY(m_source.m_reader.next_key(m_first));
            if (!more)
                return false;
            OMBA_TRY(m_source.m_reader.parse_string(m_key));
            key = m_key;
            return true;
        }

        template <class T>
        Status value(T& out) {
            OMBA_TRY(m_source.m_reader.parse_object_colon());
            return Codec<T>::read(m_source, out);
        }

        Status skip() {
            OMBA_TRY(m_source.m_reader.parse_object_colon());
            return m_source.m_reader.skip_value();
        }

        /// The member's value as buffered content (written order kept).
        Status content(Value& out) {
            OMBA_TRY(m_source.m_reader.parse_object_colon());
            return m_source.m_reader.parse_value(out, MemberOrder::Written);
        }

    private:
        TextSource& m_source;
        std::string m_key;
        bool m_first = true;
    };

    class SeqAccess {
    public:
        explicit SeqAccess(TextSource& source) : m_source(source) {}
        TextSource& source() { return m_source; }

        /// Answers whether another element follows, leaving the reader on it.
        Result<bool> next() { return m_source.m_reader.next_element(m_first); }

        template <class T>
        Status element(T& out) {
            return Codec<T>::read(m_source, out);
        }

        Status content(Value& out) { return m_source.m_reader.parse_value(out, MemberOrder::Written); }

    private:
        TextSource& m_source;
        bool m_first = true;
    };

    /// A record: an object visited member by member, or an array read by
    /// position. The closing bracket is taken even after a failure so the
    /// error's position is where reading stopped.
    template <class OnMap, class OnSeq>
    Status read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c == '{') {
            return visit_map(on_map);
        }
        if (c == '[') {
            return visit_seq(on_seq);
        }
        return m_reader.peek_invalid_type(expected);
    }

    /// A list: only an array.
    template <class OnSeq>
    Status read_seq(std::string_view expected, OnSeq&& on_seq) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c != '[')
            return m_reader.peek_invalid_type(expected);
        return visit_seq(on_seq);
    }

    /// A map keyed by text: only an object.
    template <class OnMap>
    Status read_map(std::string_view expected, OnMap&& on_map) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c != '{')
            return m_reader.peek_invalid_type(expected);
        return visit_map(on_map);
    }

    /// An enumerator: its word, or an object with exactly one member whose key
    /// is the word and whose value is null.
    template <class Match>
    Status read_enum(Match&& match) {
        int c = m_reader.parse_whitespace();
        if (c < 0)
            return m_reader.peek_error(Syntax::EofWhileParsingValue);
        if (c == '"')
            return read_identifier("variant identifier", match);
        if (c != '{')
            return m_reader.peek_error(Syntax::ExpectedSomeValue);
        OMBA_TRY(m_reader.enter());
        m_reader.eat();
        Status visited = [&]() -> Status {
            int k = m_reader.parse_whitespace();
            if (k != '"') {
                if (k < 0)
                    return m_reader.peek_error(Syntax::EofWhileParsingValue);
                return m_reader.peek_invalid_type("variant identifier");
            }
            OMBA_TRY(read_identifier("variant identifier", match));
            OMBA_TRY(m_reader.parse_object_colon());
            int v = m_reader.parse_whitespace();
            if (v < 0)
                return m_reader.peek_error(Syntax::EofWhileParsingValue);
            if (v != 'n')
                return m_reader.peek_invalid_type("unit");
            m_reader.eat();
            return m_reader.parse_ident("ull");
        }();
        m_reader.leave();
        if (!visited)
            return m_reader.fix(std::move(visited).error());
        int end = m_reader.parse_whitespace();
        if (end == '}') {
            m_reader.eat();
            return ok();
        }
        if (end < 0)
            return m_reader.error(Syntax::EofWhileParsingObject);
        return m_reader.error(Syntax::ExpectedSomeValue);
    }

    /// Reads anything, for a tagged union: `on_map` and `on_seq` buffer the
    /// members; any other value is refused as `expected`.
    template <class OnMap, class OnSeq>
    Status read_any_container(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
        return read_struct(expected, on_map, on_seq);
    }

private:
    // The reader stands on the opening bracket. The closing one is taken even
    // after the visitor failed, so an error's position is where reading stopped.
    template <class OnMap>
    Status visit_map(OnMap&& on_map) {
        OMBA_TRY(m_reader.enter());
        m_reader.eat();
        MapAccess map(*this);
        Status visited = on_map(map);
        m_reader.leave();
        Status closed = m_reader.end_map();
        return finish(std::move(visited), std::move(closed));
    }

    template <class OnSeq>
    Status visit_seq(OnSeq&& on_seq) {
        OMBA_TRY(m_reader.enter());
        m_reader.eat();
        SeqAccess seq(*this);
        Status visited = on_seq(seq);
        m_reader.leave();
        Status closed = m_reader.end_seq();
        return finish(std::move(visited), std::move(closed));
    }

    Status finish(Status visited, Status closed) {
        if (!visited)
            return m_reader.fix(std::move(visited).error());
        if (!closed)
            return std::move(closed).error();
        return ok();
    }

    TextReader& m_reader;
};

class ValueSource {
public:
    ValueSource(const Value& value, SourceMode mode) : m_value(value), m_mode(mode) {}

    const Value& value() const { return m_value; }
    SourceMode mode() const { return m_mode; }

    Status read_bool(bool& out, std::string_view expected) {
        if (!m_value.is_bool())
            return message::invalid_type(found::of(m_value), expected);
        out = m_value.as_bool();
        return ok();
    }

    template <class Accept>
    Status read_number(std::string_view expected, Accept&& accept) {
        Number n;
        switch (m_value.type()) {
        case Value::Type::Unsigned: n.kind = Number::Kind::Unsigned, n.u = m_value.as_unsigned(); break;
        case Value::Type::Signed: n.kind = Number::Kind::Signed, n.i = m_value.as_signed(); break;
        case Value::Type::Double: n.kind = Number::Kind::Double, n.d = m_value.as_double(); break;
        default: return message::invalid_type(found::of(m_value), expected);
        }
        return accept(n);
    }

    Status read_string(std::string& out, std::string_view expected) {
        if (!m_value.is_string())
            return message::invalid_type(found::of(m_value), expected);
        out = m_value.as_string();
        return ok();
    }

    template <class Match>
    Status read_identifier(std::string_view expected, Match&& match) {
        if (!m_value.is_string())
            return message::invalid_type(found::of(m_value), expected);
        return match(std::string_view(m_value.as_string()));
    }

    template <class Match, class Index>
    Status read_identifier_or_index(std::string_view expected, Match&& match, Index&& index) {
        if (m_value.is_string())
            return match(std::string_view(m_value.as_string()));
        if (m_value.type() == Value::Type::Unsigned)
            return index(m_value.as_unsigned());
        return message::invalid_type(found::of(m_value), expected);
    }

    Status read_value(Value& out) {
        out = m_mode == SourceMode::Content ? generic(m_value) : m_value;
        return ok();
    }

    Status read_content(Value& out) {
        out = m_value;
        return ok();
    }

    Result<bool> take_null() { return m_value.is_null(); }

    class MapAccess {
    public:
        MapAccess(const Object& object, SourceMode mode) : m_it(object.begin()), m_end(object.end()), m_mode(mode) {}

        Result<bool> next_key(std::string_view& key) {
            if (m_started)
                ++m_it;
            m_started = true;
            if (m_it == m_end)
                return false;
            key = m_it->first;
            return true;
        }

        template <class T>
        Status value(T& out) {
            ValueSource child(m_it->second, m_mode);
            return Codec<T>::read(child, out);
        }

        Status skip() { return ok(); }

        Status content(Value& out) {
            out = m_it->second;
            return ok();
        }

    private:
        Object::const_iterator_type m_it;
        Object::const_iterator_type m_end;
        SourceMode m_mode;
        bool m_started = false;
    };

    class SeqAccess {
    public:
        SeqAccess(const Array& array, SourceMode mode) : m_array(array), m_mode(mode) {}

        Result<bool> next() { return m_next < m_array.size(); }

        template <class T>
        Status element(T& out) {
            ValueSource child(m_array[m_next++], m_mode);
            return Codec<T>::read(child, out);
        }

        Status content(Value& out) {
            out = m_array[m_next++];
            return ok();
        }

        size_t taken() const { return m_next; }

    private:
        const Array& m_array;
        SourceMode m_mode;
        size_t m_next = 0;
    };

    template <class OnMap, class OnSeq>
    Status read_struct(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
        if (m_value.is_object()) {
            MapAccess map(m_value.as_object(), m_mode);
            return on_map(map);
        }
        if (m_value.is_array())
            return visit_array(on_seq);
        return message::invalid_type(found::of(m_value), expected);
    }

    template <class OnSeq>
    Status read_seq(std::string_view expected, OnSeq&& on_seq) {
        if (!m_value.is_array())
            return message::invalid_type(found::of(m_value), expected);
        return visit_array(on_seq);
    }

    template <class OnMap>
    Status read_map(std::string_view expected, OnMap&& on_map) {
        if (!m_value.is_object())
            return message::invalid_type(found::of(m_value), expected);
        MapAccess map(m_value.as_object(), m_mode);
        return on_map(map);
    }

    template <class Match>
    Status read_enum(Match&& match) {
        if (m_value.is_string())
            return match(std::string_view(m_value.as_string()));
        if (!m_value.is_object())
            return message::invalid_type(found::of(m_value), "string or map");
        const Object& object = m_value.as_object();
        if (object.size() != 1)
            return message::invalid_value(found::map(), "map with a single key");
        const auto& [word, payload] = *object.begin();
        OMBA_TRY(match(std::string_view(word)));
        if (!payload.is_null())
            return message::invalid_type(found::of(payload), "unit");
        return ok();
    }

    template <class OnMap, class OnSeq>
    Status read_any_container(std::string_view expected, OnMap&& on_map, OnSeq&& on_seq) {
        return read_struct(expected, on_map, on_seq);
    }

private:
    template <class OnSeq>
    Status visit_array(OnSeq&& on_seq) {
        const Array& array = m_value.as_array();
        SeqAccess seq(array, m_mode);
        OMBA_TRY(on_seq(seq));
        if (seq.taken() == array.size())
            return ok();
        if (m_mode == SourceMode::Content)
            return message::invalid_length(array.size(), message::elements_in_sequence(seq.taken()));
        return message::invalid_length(array.size(), "fewer elements in array");
    }

    const Value& m_value;
    SourceMode m_mode;
};

} // namespace omba::json
