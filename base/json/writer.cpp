#include "base/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json/float_digits.h"
#include "base/json/string_scan_internal.h"
#include "base/json/value.h"
#include "base/text/utf8.h"

namespace omba::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Output written straight into the text: the text is lengthened ahead of
// the writing in steps (the new bytes are scratch until written) and cut
// back to what was written when the sink goes. The many one-byte writes of a
// document (brackets, commas, quotes) then cost a store each, and no byte is
// copied a second time.
class Sink {
public:
    explicit Sink(std::string& out) : m_out(out), m_start(out.size()), m_at(out.data() + out.size()), m_end(m_at) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;
    ~Sink() { m_out.resize(mark()); }

    void put(char c) {
        if (m_at == m_end)
            grow(1);
        *m_at++ = c;
    }
    void put(const char* data, size_t size) {
        std::memcpy(room(size), data, size);
        m_at += size;
    }
    /// Room for `size` bytes at the write position, to be taken by commit().
    char* room(size_t size) {
        if (size > static_cast<size_t>(m_end - m_at))
            grow(size);
        return m_at;
    }
    void commit(char* end) { m_at = end; }

    /// Where the next byte goes, counted over the whole text.
    size_t mark() const { return static_cast<size_t>(m_at - m_out.data()); }
    /// Drops everything written after `mark`.
    void truncate(size_t mark) { m_at = m_out.data() + mark; }

private:
    [[gnu::noinline]] void grow(size_t wanted) {
        const size_t at = mark();
        // Steps grow with what was written: a short text costs little, a
        // long one few steps.
        const size_t step = std::clamp<size_t>(at - m_start, 64, 64 * 1024);
        m_out.resize(m_out.size() + std::max(wanted, step));
        m_at = m_out.data() + at;
        m_end = m_out.data() + m_out.size();
    }

    std::string& m_out;
    const size_t m_start; // the text's length before this sink wrote
    char* m_at;
    char* m_end;
};

// An integer's text, with its sign: at most 20 digits and a minus.
char* format_integer(char* out, uint64_t v) { return write_decimal(out, v); }

char* format_integer(char* out, int64_t v) {
    if (v >= 0)
        return write_decimal(out, static_cast<uint64_t>(v));
    *out = '-';
    return write_decimal(out + 1, 0 - static_cast<uint64_t>(v));
}

constexpr size_t kIntegerMaxLength = 21;

template <class Int> void put_integer(Sink& sink, Int v) {
    sink.commit(format_integer(sink.room(kIntegerMaxLength), v));
}

void put_float(Sink& sink, double d) {
    // JSON has no spelling for these; a writer of ours never produces them
    // from outside input, so they are written as null like other writers do.
    if (!std::isfinite(d)) {
        sink.put("null", 4);
        return;
    }
    sink.commit(format_json_float(sink.room(kJsonFloatMaxLength), d));
}

// The letter of a two-character escape, or 0 for a \u00xx one.
constexpr char escape_letter(unsigned char c) {
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\t':
        return 't';
    case '\n':
        return 'n';
    case '\f':
        return 'f';
    case '\r':
        return 'r';
    default:
        return 0;
    }
}

// Writes the escape of a byte that cannot stand as it is (at most 6 bytes).
char* put_escape(char* out, unsigned char c) {
    out[0] = '\\';
    if (const char letter = escape_letter(c)) {
        out[1] = letter;
        return out + 2;
    }
    std::memcpy(out + 1, "u00", 3);
    out[4] = kHex[c >> 4];
    out[5] = kHex[c & 0xF];
    return out + 6;
}

void put_escape(Sink& sink, unsigned char c) {
    sink.commit(put_escape(sink.room(6), c));
}

// Texts up to this length are quoted into one piece of room for their
// longest form (every byte a \u00xx escape) and the runs' slack; longer ones
// a run at a time, so that the room taken stays near the text's length.
constexpr size_t kQuotedInPlace = 600;

// Quotes a text with escapes into room for its longest form; answers false,
// having committed nothing, when the text is not UTF-8. `run` is the length
// of its first plain run, known to be shorter than the text.
bool put_escaped_in_place(Sink& sink, std::string_view s, size_t run, uint64_t seen) {
    const char* p = s.data();
    const char* const end = p + s.size();
    char* const start = sink.room(6 * s.size() + 2 + 16);
    char* out = start;
    *out++ = '"';
    for (;;) {
        // Runs are mostly short: one fixed copy of sixteen bytes covers them
        // where the text has that many left (the room has the slack).
        if (run <= 16 && end - p >= 16)
            std::memcpy(out, p, 16);
        else
            internal::copy_text(out, p, run);
        out += run;
        p += run;
        if (p == end)
            break;
        out = put_escape(out, static_cast<unsigned char>(*p++));
        run = internal::plain_run(p, end, seen);
    }
    *out++ = '"';
    if (internal::any_above_ascii(seen) && !text::is_valid_utf8(s))
        return false;
    sink.commit(out);
    return true;
}

// Writes a short plain text (keys, words, numbers as text) in one store:
// the comma before it when `comma`, the quoted text, and `after` (':' after
// a key, or 0 for nothing). Answers false, writing nothing, for a text that
// needs more than quotes.
[[gnu::always_inline]] inline bool put_short_plain(Sink& sink, std::string_view s, bool comma, char after) {
    if (s.size() > 16)
        return false;
    const internal::ShortText text = internal::load_short(s.data(), s.size());
    uint64_t seen = 0;
    if (!internal::short_is_plain(text, seen))
        return false;
    if (internal::any_above_ascii(seen) && !text::is_valid_utf8(s))
        return false;
    char* out = sink.room(s.size() + 4);
    *out = ',';
    out += comma;
    *out++ = '"';
    out = internal::store_short(out, text);
    *out++ = '"';
    *out = after;
    out += after != 0;
    sink.commit(out);
    return true;
}

void put_quoted(Sink& sink, std::string_view s);

// Every text but a short plain one.
//
// Bytes that are not UTF-8 would make a document every reader refuses, ours
// included: such a text is written with each ill-formed sequence as U+FFFD
// instead, as every other text function of ours treats it.
[[gnu::noinline]] void put_quoted_with_care(Sink& sink, std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    uint64_t seen = 0;
    size_t run = internal::plain_run(p, end, seen);
    if (run == s.size()) {
        // Most texts (keys, identifiers, hashes, titles) need no escape:
        // checked once and copied as they are.
        if (internal::any_above_ascii(seen) && !text::is_valid_utf8(s)) {
            put_quoted(sink, text::to_valid_utf8(s));
            return;
        }
        char* out = sink.room(s.size() + 2);
        *out++ = '"';
        internal::copy_text(out, p, s.size());
        out += s.size();
        *out++ = '"';
        sink.commit(out);
        return;
    }
    if (s.size() <= kQuotedInPlace) {
        if (!put_escaped_in_place(sink, s, run, seen))
            put_quoted(sink, text::to_valid_utf8(s));
        return;
    }
    const size_t start = sink.mark();
    sink.put('"');
    for (;;) {
        sink.put(p, run);
        p += run;
        if (p == end)
            break;
        put_escape(sink, static_cast<unsigned char>(*p++));
        run = internal::plain_run(p, end, seen);
    }
    sink.put('"');
    if (internal::any_above_ascii(seen) && !text::is_valid_utf8(s)) {
        sink.truncate(start);
        put_quoted(sink, text::to_valid_utf8(s));
    }
}

void put_quoted(Sink& sink, std::string_view s) {
    if (!put_short_plain(sink, s, false, 0))
        put_quoted_with_care(sink, s);
}

template <class Int> void append_integer(std::string& out, Int v) {
    char buffer[kIntegerMaxLength];
    out.append(buffer, format_integer(buffer, v));
}

void append_float(std::string& out, double d) {
    Sink sink(out);
    put_float(sink, d);
}

// Writes a value that is no container and answers true, or answers false
// for a container. Taken inline in the loops over elements and members, so
// that the scalars most values are cost no call.
[[gnu::always_inline]] inline bool put_scalar(Sink& sink, const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        sink.put("null", 4);
        return true;
    case Value::Type::Bool:
        if (value.as_bool())
            sink.put("true", 4);
        else
            sink.put("false", 5);
        return true;
    case Value::Type::Unsigned:
        put_integer(sink, value.as_unsigned());
        return true;
    case Value::Type::Signed:
        put_integer(sink, value.as_signed());
        return true;
    case Value::Type::Double:
        put_float(sink, value.as_double());
        return true;
    case Value::Type::String:
        put_quoted(sink, value.as_string());
        return true;
    case Value::Type::Array:
    case Value::Type::Object:
        break;
    }
    return false;
}

void put_canonical(Sink& sink, const Value& value, NullMembers nulls) {
    if (value.is_array()) {
        sink.put('[');
        bool first = true;
        for (const Value& element : value.as_array()) {
            if (!first)
                sink.put(',');
            first = false;
            if (!put_scalar(sink, element))
                put_canonical(sink, element, nulls);
        }
        sink.put(']');
        return;
    }
    if (value.is_object()) {
        sink.put('{');
        bool first = true;
        for (const auto& [name, member] : value.as_object()) {
            if (nulls == NullMembers::Drop && member.is_null())
                continue;
            if (!put_short_plain(sink, name, !first, ':')) {
                if (!first)
                    sink.put(',');
                put_quoted(sink, name);
                sink.put(':');
            }
            first = false;
            if (!put_scalar(sink, member))
                put_canonical(sink, member, nulls);
        }
        sink.put('}');
        return;
    }
    put_scalar(sink, value);
}

// The length of the compact text of a value, exact but for escapes and
// floats (counted at their longest).
size_t estimated_length(const Value& value, NullMembers nulls) {
    switch (value.type()) {
    case Value::Type::Null:
        return 4;
    case Value::Type::Bool:
        return 5;
    case Value::Type::Unsigned:
        return static_cast<size_t>(decimal_length(value.as_unsigned()));
    case Value::Type::Signed:
        return 1 + static_cast<size_t>(decimal_length(0 - static_cast<uint64_t>(value.as_signed())));
    case Value::Type::Double:
        return 24;
    case Value::Type::String:
        return value.as_string().size() + 2;
    case Value::Type::Array: {
        size_t length = 2;
        for (const Value& element : value.as_array())
            length += estimated_length(element, nulls) + 1;
        return length;
    }
    case Value::Type::Object: {
        size_t length = 2;
        for (const auto& [name, member] : value.as_object()) {
            if (nulls == NullMembers::Drop && member.is_null())
                continue;
            length += name.size() + 4 + estimated_length(member, nulls);
        }
        return length;
    }
    }
    return 0;
}

} // namespace

void append_quoted(std::string& out, std::string_view s) {
    Sink sink(out);
    put_quoted(sink, s);
}

void Writer::newline_indent() {
    m_out += '\n';
    m_out.append(m_open.size() * 2, ' ');
}

void Writer::before_value() {
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_open.empty())
        return;
    if (m_open.back())
        m_out += ',';
    m_open.back() = true;
    if (m_pretty)
        newline_indent();
}

void Writer::begin_object() {
    before_value();
    m_out += '{';
    m_open.push_back(false);
}

void Writer::key(std::string_view name) {
    if (m_open.back())
        m_out += ',';
    m_open.back() = true;
    if (m_pretty)
        newline_indent();
    append_quoted(m_out, name);
    m_out += m_pretty ? ": " : ":";
    m_after_key = true;
}

void Writer::end_object() {
    bool had_members = m_open.back();
    m_open.pop_back();
    if (m_pretty && had_members)
        newline_indent();
    m_out += '}';
}

void Writer::begin_array() {
    before_value();
    m_out += '[';
    m_open.push_back(false);
}

void Writer::end_array() {
    bool had_elements = m_open.back();
    m_open.pop_back();
    if (m_pretty && had_elements)
        newline_indent();
    m_out += ']';
}

void Writer::null() {
    before_value();
    m_out += "null";
}

void Writer::boolean(bool b) {
    before_value();
    m_out += b ? "true" : "false";
}

void Writer::unsigned_integer(uint64_t v) {
    before_value();
    append_integer(m_out, v);
}

void Writer::signed_integer(int64_t v) {
    before_value();
    append_integer(m_out, v);
}

void Writer::floating(double d) {
    before_value();
    append_float(m_out, d);
}

void Writer::string(std::string_view s) {
    before_value();
    append_quoted(m_out, s);
}

void Writer::value(const Value& v) {
    if (!m_pretty) {
        // The compact text of a value is its canonical text with nulls kept:
        // written straight, without the container bookkeeping below.
        before_value();
        write_canonical(m_out, v, NullMembers::Keep);
        return;
    }
    switch (v.type()) {
    case Value::Type::Null:
        null();
        return;
    case Value::Type::Bool:
        boolean(v.as_bool());
        return;
    case Value::Type::Unsigned:
        unsigned_integer(v.as_unsigned());
        return;
    case Value::Type::Signed:
        signed_integer(v.as_signed());
        return;
    case Value::Type::Double:
        floating(v.as_double());
        return;
    case Value::Type::String:
        string(v.as_string());
        return;
    case Value::Type::Array:
        begin_array();
        for (const Value& element : v.as_array())
            value(element);
        end_array();
        return;
    case Value::Type::Object:
        begin_object();
        for (const auto& [name, member] : v.as_object()) {
            key(name);
            value(member);
        }
        end_object();
        return;
    }
}

namespace {

// A guess at the compact length of a container: its first elements measured,
// the rest taken to be like them. Reserving it spares a large document most
// of its chain of copies into ever larger buffers (and the fresh pages each
// copy touches); a wrong guess only costs one of those copies.
size_t guessed_length(const Value& value, NullMembers nulls) {
    constexpr size_t kSample = 16;
    size_t measured = 2;
    size_t count = 0;
    size_t total = 0;
    if (value.is_array()) {
        total = value.as_array().size();
        for (const Value& element : value.as_array()) {
            if (count++ == kSample)
                break;
            measured += estimated_length(element, nulls) + 1;
        }
    } else if (value.is_object()) {
        total = value.as_object().size();
        for (const auto& [name, member] : value.as_object()) {
            if (count++ == kSample)
                break;
            measured += name.size() + 4 + estimated_length(member, nulls);
        }
    }
    count = std::min(count, kSample);
    if (count == 0 || total <= count)
        return measured;
    return measured / count * total + measured;
}

} // namespace

void write_canonical(std::string& out, const Value& value, NullMembers nulls) {
    if (value.is_array() || value.is_object()) {
        // Room is made only when it is short, and then at least doubled: a
        // caller appending many documents to one text would otherwise have it
        // copied whole each time by a library that reserves exactly.
        const size_t wanted = out.size() + guessed_length(value, nulls);
        if (wanted > out.capacity())
            out.reserve(std::max(wanted, 2 * out.capacity()));
    }
    Sink sink(out);
    put_canonical(sink, value, nulls);
}

std::string canonical(const Value& value, NullMembers nulls) {
    std::string out;
    write_canonical(out, value, nulls);
    return out;
}

std::string write_compact(const Value& value) {
    std::string out;
    Writer(out, Layout::Compact).value(value);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    Writer(out, Layout::Pretty).value(value);
    return out;
}

} // namespace omba::json
