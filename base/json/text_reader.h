#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/messages.h"
#include "base/result.h"

namespace omba::json {

class Value;
class TextReader;

namespace internal {
/// The reader's string decoding without its shortcut for well-formed
/// escapes, the plain form the shortcut is held against in tests.
Status parse_string_plain(TextReader& reader, std::string& out);
} // namespace internal

/// A number as the reader classifies it: without fraction and exponent it is
/// an integer (unsigned when non-negative and fitting, signed when negative and
/// fitting), every other number is a double.
struct Number {
    enum class Kind : uint8_t { Unsigned, Signed, Double } kind = Kind::Unsigned;
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;

    std::string found() const;
};

/// The syntax errors of the text reader.
enum class Syntax : uint8_t {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
};

std::string_view syntax_text(Syntax code);

/// Members of an object read as a generic value: sorted with the later of two
/// equal keys kept, or in written order with repeats (buffered content).
enum class MemberOrder : uint8_t { Sorted, Written };

/// The pull reader over one JSON text. It never reads past the text, nests at
/// most 127 containers deep, and reports errors with the text's line and
/// column (bytes, counted from 1) of where it stopped.
class TextReader {
public:
    explicit TextReader(std::string_view text) : m_text(text) {}

    static constexpr int kNestingLimit = 128;

    /// Skips blanks (space, tab, line feed, carriage return); answers the next
    /// byte without taking it, or -1 at the end.
    int parse_whitespace();
    int peek() const { return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : -1; }
    void eat() { ++m_index; }
    size_t index() const { return m_index; }
    std::string_view text() const { return m_text; }

    /// Errors placed where the reader stands, or on the byte it peeked at.
    /// Kept out of line, so that the reading paths they leave stay small.
    [[gnu::cold, gnu::noinline]] Error error(Syntax code) const;
    [[gnu::cold, gnu::noinline]] Error peek_error(Syntax code) const;
    /// Gives an unpositioned error the reader's current position.
    [[gnu::cold, gnu::noinline]] Error fix(Error error) const;
    [[gnu::cold, gnu::noinline]] Error positioned(std::string_view message, size_t index) const;

    /// Nesting guard: call before taking an opening bracket.
    Status enter();
    void leave() { ++m_remaining_depth; }

    Status parse_ident(std::string_view rest);
    /// With the reader on '-' or a digit.
    Result<Number> parse_number();
    /// With the opening quote already taken.
    Status parse_string(std::string& out);

    /// Steps to the next element of a list: false at the closing bracket
    /// (left untaken), true with the reader on the element.
    Result<bool> next_element(bool& first);
    /// Steps to the next member of an object: false at the closing brace
    /// (left untaken), true with the key's opening quote taken.
    Result<bool> next_key(bool& first);

    /// The closing steps of a list or object after its visitor is done.
    Status end_seq();
    Status end_map();
    Status parse_object_colon();
    /// Only blanks may follow the top-level value.
    Status end();

    /// Reads any value. The found text for an "invalid type" error is made by
    /// reading the value that stands here.
    Status parse_value(Value& out, MemberOrder order);
    Status skip_value();
    Error peek_invalid_type(std::string_view expected);

private:
    friend Status internal::parse_string_plain(TextReader& reader, std::string& out);

    Status scan_string_plain(std::string& out);
    Status decode_escaped(std::string& out, const char* run, const char* p, uint64_t seen);
    Status parse_escape(std::string& out);
    Status parse_unicode_escape(std::string& out);
    Result<uint16_t> decode_hex_escape();
    Result<Number> parse_integer(bool positive);
    Result<Number> parse_float_tail(size_t start, bool positive);

    std::string_view m_text;
    size_t m_index = 0;
    int m_remaining_depth = kNestingLimit;
};

// The steps every value takes, inline where the reader's loops use them;
// their errors are built out of line.

inline int TextReader::parse_whitespace() {
    while (m_index < m_text.size()) {
        char c = m_text[m_index];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return static_cast<unsigned char>(c);
        ++m_index;
    }
    return -1;
}

inline Status TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (m_index >= m_text.size())
            return error(Syntax::EofWhileParsingValue);
        char c = m_text[m_index++];
        if (c != expected)
            return error(Syntax::ExpectedSomeIdent);
    }
    return ok();
}

inline Result<bool> TextReader::next_element(bool& first) {
    int c = parse_whitespace();
    if (c == ']')
        return false;
    if (c == ',' && !first) {
        eat();
        c = parse_whitespace();
    } else if (c >= 0 && !first) {
        return peek_error(Syntax::ExpectedListCommaOrEnd);
    } else if (c < 0) {
        return peek_error(Syntax::EofWhileParsingList);
    }
    first = false;
    if (c == ']')
        return peek_error(Syntax::TrailingComma);
    if (c < 0)
        return peek_error(Syntax::EofWhileParsingValue);
    return true;
}

inline Result<bool> TextReader::next_key(bool& first) {
    int c = parse_whitespace();
    if (c == '}')
        return false;
    if (c == ',' && !first) {
        eat();
        c = parse_whitespace();
    } else if (c >= 0 && !first) {
        return peek_error(Syntax::ExpectedObjectCommaOrEnd);
    } else if (c < 0) {
        return peek_error(Syntax::EofWhileParsingObject);
    }
    first = false;
    if (c == '}')
        return peek_error(Syntax::TrailingComma);
    if (c < 0)
        return peek_error(Syntax::EofWhileParsingValue);
    if (c != '"')
        return peek_error(Syntax::KeyMustBeAString);
    eat();
    return true;
}

inline Status TextReader::end_seq() {
    int c = parse_whitespace();
    if (c == ']') {
        eat();
        return ok();
    }
    if (c == ',') {
        eat();
        if (parse_whitespace() == ']')
            return peek_error(Syntax::TrailingComma);
        return peek_error(Syntax::TrailingCharacters);
    }
    if (c < 0)
        return peek_error(Syntax::EofWhileParsingList);
    return peek_error(Syntax::TrailingCharacters);
}

inline Status TextReader::end_map() {
    int c = parse_whitespace();
    if (c == '}') {
        eat();
        return ok();
    }
    if (c == ',')
        return peek_error(Syntax::TrailingComma);
    if (c < 0)
        return peek_error(Syntax::EofWhileParsingObject);
    return peek_error(Syntax::TrailingCharacters);
}

inline Status TextReader::parse_object_colon() {
    int c = parse_whitespace();
    if (c == ':') {
        eat();
        return ok();
    }
    if (c < 0)
        return peek_error(Syntax::EofWhileParsingObject);
    return peek_error(Syntax::ExpectedColon);
}

} // namespace omba::json
