#include "base/json/text_reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fmt/format.h>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/string_scan_internal.h"
#include "base/json/value.h"
#include "base/text/utf8.h"

namespace omba::json {

namespace {

constexpr std::string_view kSyntaxTexts[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
};

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

constexpr int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string_view syntax_text(Syntax code) {
    return kSyntaxTexts[static_cast<size_t>(code)];
}

std::string Number::found() const {
    switch (kind) {
    case Kind::Unsigned:
        return found::unsigned_integer(u);
    case Kind::Signed:
        return found::signed_integer(i);
    case Kind::Double:
        return found::floating(d);
    }
    return {};
}

Error TextReader::positioned(std::string_view message, size_t index) const {
    size_t start_of_line = 0;
    size_t line = 1;
    for (size_t i = 0; i < index; ++i) {
        if (m_text[i] == '\n') {
            ++line;
            start_of_line = i + 1;
        }
    }
    return Error(fmt::format("{} at line {} column {}", message, line, index - start_of_line), ErrorKind::Positioned);
}

Error TextReader::error(Syntax code) const {
    return positioned(syntax_text(code), m_index);
}

Error TextReader::peek_error(Syntax code) const {
    return positioned(syntax_text(code), std::min(m_text.size(), m_index + 1));
}

Error TextReader::fix(Error error) const {
    if (error.is(ErrorKind::Positioned))
        return error;
    return positioned(error.message, m_index);
}

Status TextReader::enter() {
    if (--m_remaining_depth == 0)
        return peek_error(Syntax::RecursionLimitExceeded);
    return ok();
}

Result<Number> TextReader::parse_number() {
    bool positive = true;
    if (peek() == '-') {
        eat();
        positive = false;
    }
    return parse_integer(positive);
}

Result<Number> TextReader::parse_integer(bool positive) {
    const size_t start = positive ? m_index : m_index - 1;
    if (m_index >= m_text.size())
        return error(Syntax::EofWhileParsingValue);
    int first = static_cast<unsigned char>(m_text[m_index++]);
    uint64_t significand = 0;
    if (first == '0') {
        if (is_digit(peek()))
            return peek_error(Syntax::InvalidNumber);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<uint64_t>(first - '0');
        while (is_digit(peek())) {
            uint64_t digit = static_cast<uint64_t>(peek() - '0');
            if (significand > (UINT64_MAX - digit) / 10) {
                // Too long for an integer: it becomes a double.
                while (is_digit(peek()))
                    eat();
                return parse_float_tail(start, positive);
            }
            significand = significand * 10 + digit;
            eat();
        }
    } else {
        return error(Syntax::InvalidNumber);
    }
    int next = peek();
    if (next == '.' || next == 'e' || next == 'E')
        return parse_float_tail(start, positive);
    Number number;
    if (positive) {
        number.kind = Number::Kind::Unsigned;
        number.u = significand;
    } else if (significand == 0 || significand > static_cast<uint64_t>(INT64_MAX) + 1) {
        // "-0" and integers below the signed range are doubles.
        number.kind = Number::Kind::Double;
        number.d = -static_cast<double>(significand);
    } else {
        number.kind = Number::Kind::Signed;
        number.i = static_cast<int64_t>(0 - significand);
    }
    return number;
}

Result<Number> TextReader::parse_float_tail(size_t start, bool positive) {
    (void)positive;
    if (peek() == '.') {
        eat();
        if (!is_digit(peek()))
            return peek() < 0 ? peek_error(Syntax::EofWhileParsingValue) : peek_error(Syntax::InvalidNumber);
        while (is_digit(peek()))
            eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-')
            eat();
        if (m_index >= m_text.size())
            return error(Syntax::EofWhileParsingValue);
        if (!is_digit(peek())) {
            eat();
            return error(Syntax::InvalidNumber);
        }
        while (is_digit(peek()))
            eat();
    }
    std::string_view digits = m_text.substr(start, m_index - start);
    Number number;
    number.kind = Number::Kind::Double;
#if defined(_LIBCPP_VERSION)
    // The WebAssembly build's libc++ has no floating-point from_chars; its
    // strtod rounds correctly in the C locale, which is the only one there.
    if (true) {
#else
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number.d);
    if (ec == std::errc::result_out_of_range || end != digits.data() + digits.size()) {
#endif
        // from_chars refuses both overflow and underflow; strtod tells them
        // apart (underflow reads as zero or a subnormal).
        std::string copy(digits);
        number.d = std::strtod(copy.c_str(), nullptr);
    }
    if (std::isinf(number.d))
        return error(Syntax::NumberOutOfRange);
    return number;
}

Result<uint16_t> TextReader::decode_hex_escape() {
    if (m_text.size() - m_index < 4) {
        m_index = m_text.size();
        return error(Syntax::EofWhileParsingString);
    }
    uint16_t value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        int digit = hex_digit(static_cast<unsigned char>(m_text[m_index + static_cast<size_t>(k)]));
        if (digit < 0)
            valid = false;
        value = static_cast<uint16_t>((value << 4) | (digit & 0xF));
    }
    m_index += 4;
    if (!valid)
        return error(Syntax::InvalidEscape);
    return value;
}

Status TextReader::parse_unicode_escape(std::string& out) {
    uint16_t n = OMBA_TRY(decode_hex_escape());
    if (n >= 0xDC00 && n <= 0xDFFF)
        return error(Syntax::LoneLeadingSurrogateInHexEscape);
    if (n < 0xD800 || n > 0xDBFF) {
        text::append_utf8(out, n);
        return ok();
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        if (m_index >= m_text.size())
            return error(Syntax::EofWhileParsingString);
        bool matches = m_text[m_index] == expected;
        eat();
        if (!matches)
            return error(Syntax::UnexpectedEndOfHexEscape);
    }
    uint16_t n2 = OMBA_TRY(decode_hex_escape());
    if (n2 < 0xDC00 || n2 > 0xDFFF)
        return error(Syntax::LoneLeadingSurrogateInHexEscape);
    text::append_utf8(out,
                      0x10000u + ((static_cast<uint32_t>(n) - 0xD800u) << 10) + (static_cast<uint32_t>(n2) - 0xDC00u));
    return ok();
}

Status TextReader::parse_escape(std::string& out) {
    if (m_index >= m_text.size())
        return error(Syntax::EofWhileParsingString);
    char c = m_text[m_index++];
    switch (c) {
    case '"':
        out += '"';
        return ok();
    case '\\':
        out += '\\';
        return ok();
    case '/':
        out += '/';
        return ok();
    case 'b':
        out += '\b';
        return ok();
    case 'f':
        out += '\f';
        return ok();
    case 'n':
        out += '\n';
        return ok();
    case 'r':
        out += '\r';
        return ok();
    case 't':
        out += '\t';
        return ok();
    case 'u':
        return parse_unicode_escape(out);
    default:
        return error(Syntax::InvalidEscape);
    }
}

namespace {

// The byte a two-character escape stands for, by the letter after the
// backslash; 0 for the others (\u and the invalid ones).
constexpr std::array<char, 256> kSimpleEscapes = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// The value of each byte as a hex digit, -1 for the bytes that are none.
constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<size_t>(c)] = static_cast<int8_t>(hex_digit(static_cast<unsigned char>(c)));
    return table;
}();

// Four hex digits as a number, or -1 when any is not one.
int32_t hex4(const char* p) {
    const auto digit = [p](int k) { return int32_t{kHexValues[static_cast<unsigned char>(p[k])]}; };
    const int32_t a = digit(0), b = digit(1), c = digit(2), d = digit(3);
    if ((a | b | c | d) < 0)
        return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
}

// Writes a scalar value (no surrogate, at most U+10FFFF) as UTF-8.
char* put_utf8(char* out, uint32_t c) {
    if (c < 0x80) {
        *out = static_cast<char>(c);
        return out + 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return out + 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return out + 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return out + 4;
}

// Decodes the escape whose letter is at `p` (`left` bytes from there to the
// end of the text) into at most four bytes at `out`, when it is well formed,
// as nearly all are: a two-character one, a \u escape of a character that is
// no surrogate, or a surrogate pair. Answers the bytes of the text it took,
// or 0 (nothing written) for any other, which parse_escape then reads and
// reports.
size_t decode_well_formed_escape(const char* p, size_t left, char*& out) {
    if (left == 0)
        return 0;
    if (const char simple = kSimpleEscapes[static_cast<unsigned char>(*p)]) {
        *out++ = simple;
        return 1;
    }
    if (*p != 'u' || left < 5)
        return 0;
    const int32_t n = hex4(p + 1);
    if (n < 0 || (n >= 0xDC00 && n <= 0xDFFF))
        return 0;
    if (n < 0xD800 || n > 0xDBFF) {
        out = put_utf8(out, static_cast<uint32_t>(n));
        return 5;
    }
    if (left < 11 || p[5] != '\\' || p[6] != 'u')
        return 0;
    const int32_t n2 = hex4(p + 7);
    if (n2 < 0xDC00 || n2 > 0xDFFF)
        return 0;
    out =
        put_utf8(out, 0x10000u + ((static_cast<uint32_t>(n) - 0xD800u) << 10) + (static_cast<uint32_t>(n2) - 0xDC00u));
    return 11;
}

// The decoded text gathers here before it goes into the string in one piece
// (a short string is then written once into its own bytes, a longer one
// allocated once), and again each time this much has gathered.
constexpr size_t kDecodeBuffer = 512;

} // namespace

// A string with escapes, from its first backslash on (`run` is the plain run
// before it, `p` the backslash): runs and decoded escapes are put in a buffer
// on the stack with plain stores, and appended to `out` at the end.
Status TextReader::decode_escaped(std::string& out, const char* run, const char* p, uint64_t seen) {
    const char* const end = m_text.data() + m_text.size();
    // Room past the limit: a run is copied in one fixed move of sixteen bytes
    // where it is that short, and an escape adds at most four.
    char buffer[kDecodeBuffer + 32];
    char* const limit = buffer + kDecodeBuffer;
    char* o = buffer;
    const auto flush = [&] {
        out.append(buffer, static_cast<size_t>(o - buffer));
        o = buffer;
    };
    for (;;) {
        const auto length = static_cast<size_t>(p - run);
        if (o + length > limit) {
            flush();
            if (length > kDecodeBuffer) {
                out.append(run, length);
                run = p;
            }
        }
        const auto copied = static_cast<size_t>(p - run);
        if (copied <= 16 && end - run >= 16)
            std::memcpy(o, run, 16);
        else
            internal::copy_text(o, run, copied);
        o += copied;
        // The run ended at the end of the text, a quote, a backslash or a
        // control character.
        if (p == end) {
            flush();
            m_index = m_text.size();
            return error(Syntax::EofWhileParsingString);
        }
        if (*p == '"') {
            flush();
            m_index = static_cast<size_t>(p + 1 - m_text.data());
            if (internal::any_above_ascii(seen) && !text::is_valid_utf8(out))
                return error(Syntax::InvalidUnicodeCodePoint);
            return ok();
        }
        if (*p != '\\') {
            flush();
            m_index = static_cast<size_t>(p + 1 - m_text.data());
            return error(Syntax::ControlCharacterWhileParsingString);
        }
        ++p;
        if (const size_t taken = decode_well_formed_escape(p, static_cast<size_t>(end - p), o)) {
            p += taken;
        } else {
            flush();
            m_index = static_cast<size_t>(p - m_text.data());
            OMBA_TRY(parse_escape(out));
            p = m_text.data() + m_index;
        }
        run = p;
        p += internal::plain_run(p, end, seen);
    }
}

Status TextReader::scan_string_plain(std::string& out) {
    out.clear();
    const char* const end = m_text.data() + m_text.size();
    // Escapes always decode to well-formed UTF-8, so only text with bytes
    // above ASCII needs the check, and it is done once at the closing quote.
    uint64_t seen = 0;
    for (;;) {
        const char* run = m_text.data() + m_index;
        const size_t length = internal::plain_run(run, end, seen);
        m_index += length;
        if (m_index >= m_text.size())
            return error(Syntax::EofWhileParsingString);
        const char c = m_text[m_index];
        if (c == '"') {
            out.append(run, length);
            ++m_index;
            if (internal::any_above_ascii(seen) && !text::is_valid_utf8(out))
                return error(Syntax::InvalidUnicodeCodePoint);
            return ok();
        }
        if (c == '\\') {
            out.append(run, length);
            ++m_index;
            OMBA_TRY(parse_escape(out));
            continue;
        }
        ++m_index;
        return error(Syntax::ControlCharacterWhileParsingString);
    }
}

Status TextReader::parse_string(std::string& out) {
    // Most strings are one plain run up to the closing quote.
    const char* const run = m_text.data() + m_index;
    const char* const end = m_text.data() + m_text.size();
    uint64_t seen = 0;
    const char* const p = run + internal::plain_run(run, end, seen);
    if (p != end && *p == '"') {
        out.assign(run, static_cast<size_t>(p - run));
        m_index = static_cast<size_t>(p + 1 - m_text.data());
        if (internal::any_above_ascii(seen) && !text::is_valid_utf8(out))
            return error(Syntax::InvalidUnicodeCodePoint);
        return ok();
    }
    out.clear();
    return decode_escaped(out, run, p, seen);
}

Status internal::parse_string_plain(TextReader& reader, std::string& out) {
    return reader.scan_string_plain(out);
}

Status TextReader::end() {
    if (parse_whitespace() >= 0)
        return peek_error(Syntax::TrailingCharacters);
    return ok();
}

namespace {

// One reading routine for building a value and for skipping one; skipping
// keeps the syntax rules but builds nothing.
//
// While a container is read its elements wait on one stack shared by every
// depth, and move into a vector of exactly their count when it closes: one
// allocation per container instead of a vector regrown element by element.
// A value is made where it waits (a string read straight into its place), so
// a scalar is never moved between the reader and its container.
struct Stacks {
    std::vector<Value> elements;
    std::vector<Member> members;
};

// Where the value being read goes: the end of the elements, or the end of
// the members under `key` (taken from it).
struct Place {
    Stacks& stacks;
    std::string* key = nullptr;

    template <class... Args> Value& make(Args&&... args) const {
        if (key == nullptr)
            return stacks.elements.emplace_back(std::forward<Args>(args)...);
        return stacks.members
            .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(*key)),
                          std::forward_as_tuple(std::forward<Args>(args)...))
            .second;
    }
};

template <bool Build> Status parse_any(TextReader& r, const Place& place, MemberOrder order);

template <bool Build> Status parse_seq(TextReader& r, const Place& place, MemberOrder order) {
    Stacks& stacks = place.stacks;
    const size_t base = stacks.elements.size();
    bool first = true;
    for (;;) {
        bool more = OMBA_TRY(r.next_element(first));
        if (!more)
            break;
        OMBA_TRY(parse_any<Build>(r, Place{stacks}, order));
    }
    if constexpr (Build) {
        auto begin = stacks.elements.begin() + static_cast<std::ptrdiff_t>(base);
        Array elements(std::make_move_iterator(begin), std::make_move_iterator(stacks.elements.end()));
        stacks.elements.erase(begin, stacks.elements.end());
        place.make(std::move(elements));
    }
    return ok();
}

template <bool Build> Status parse_map(TextReader& r, const Place& place, MemberOrder order) {
    Stacks& stacks = place.stacks;
    const size_t base = stacks.members.size();
    bool first = true;
    std::string key;
    for (;;) {
        bool more = OMBA_TRY(r.next_key(first));
        if (!more)
            break;
        OMBA_TRY(r.parse_string(key));
        OMBA_TRY(r.parse_object_colon());
        OMBA_TRY(parse_any<Build>(r, Place{stacks, &key}, order));
    }
    if constexpr (Build) {
        const std::span<Member> members(stacks.members.data() + base, stacks.members.size() - base);
        Object object = order == MemberOrder::Sorted
                            ? Object::from_members(members)
                            : Object::in_written_order(std::vector<Member>(std::make_move_iterator(members.begin()),
                                                                           std::make_move_iterator(members.end())));
        stacks.members.resize(base);
        place.make(std::move(object));
    }
    return ok();
}

template <bool Build> Status parse_any(TextReader& r, const Place& place, MemberOrder order) {
    int c = r.parse_whitespace();
    switch (c) {
    case -1:
        return r.peek_error(Syntax::EofWhileParsingValue);
    case 'n':
        r.eat();
        OMBA_TRY(r.parse_ident("ull"));
        if constexpr (Build)
            place.make();
        return ok();
    case 't':
        r.eat();
        OMBA_TRY(r.parse_ident("rue"));
        if constexpr (Build)
            place.make(true);
        return ok();
    case 'f':
        r.eat();
        OMBA_TRY(r.parse_ident("alse"));
        if constexpr (Build)
            place.make(false);
        return ok();
    case '"': {
        r.eat();
        if constexpr (Build) {
            return r.parse_string(place.make(std::string()).as_string());
        } else {
            std::string text;
            return r.parse_string(text);
        }
    }
    case '[': {
        OMBA_TRY(r.enter());
        r.eat();
        Status inner = parse_seq<Build>(r, place, order);
        r.leave();
        OMBA_TRY(std::move(inner));
        return r.end_seq();
    }
    case '{': {
        OMBA_TRY(r.enter());
        r.eat();
        Status inner = parse_map<Build>(r, place, order);
        r.leave();
        OMBA_TRY(std::move(inner));
        return r.end_map();
    }
    default:
        break;
    }
    if (c == '-' || is_digit(c)) {
        Number n = OMBA_TRY(r.parse_number());
        if constexpr (Build) {
            switch (n.kind) {
            case Number::Kind::Unsigned:
                place.make(n.u);
                break;
            case Number::Kind::Signed:
                place.make(n.i);
                break;
            case Number::Kind::Double:
                place.make(n.d);
                break;
            }
        }
        return ok();
    }
    return r.peek_error(Syntax::ExpectedSomeValue);
}

} // namespace

Status TextReader::parse_value(Value& out, MemberOrder order) {
    Stacks stacks;
    OMBA_TRY(parse_any<true>(*this, Place{stacks}, order));
    out = std::move(stacks.elements.back());
    return ok();
}

Status TextReader::skip_value() {
    Stacks stacks;
    return parse_any<false>(*this, Place{stacks}, MemberOrder::Sorted);
}

Error TextReader::peek_invalid_type(std::string_view expected) {
    std::string what;
    switch (peek()) {
    case 'n': {
        eat();
        Status s = parse_ident("ull");
        if (!s)
            return std::move(s).error();
        what = found::null();
        break;
    }
    case 't':
    case 'f': {
        bool value = peek() == 't';
        eat();
        Status s = parse_ident(value ? "rue" : "alse");
        if (!s)
            return std::move(s).error();
        what = found::boolean(value);
        break;
    }
    case '"': {
        eat();
        std::string text;
        Status s = parse_string(text);
        if (!s)
            return std::move(s).error();
        what = found::string(text);
        break;
    }
    case '[':
        what = found::sequence();
        break;
    case '{':
        what = found::map();
        break;
    default:
        if (peek() == '-' || is_digit(peek())) {
            Result<Number> n = parse_number();
            if (!n)
                return std::move(n).error();
            what = n->found();
            break;
        }
        return peek_error(Syntax::ExpectedSomeValue);
    }
    return fix(message::invalid_type(what, expected));
}

} // namespace omba::json
