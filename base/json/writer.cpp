#include "base/json/writer.h"

#include <charconv>
#include <cmath>

#include "base/json/float_digits.h"
#include "base/json/value.h"

namespace omba::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class Int>
void append_integer(std::string& out, Int v) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    (void)ec;
    out.append(buffer, end);
}

void append_float(std::string& out, double d) {
    // JSON has no spelling for these; a writer of ours never produces them
    // from outside input, so they are written as null like other writers do.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    append_json_float(out, d);
}

} // namespace

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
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
    switch (v.type()) {
    case Value::Type::Null: null(); return;
    case Value::Type::Bool: boolean(v.as_bool()); return;
    case Value::Type::Unsigned: unsigned_integer(v.as_unsigned()); return;
    case Value::Type::Signed: signed_integer(v.as_signed()); return;
    case Value::Type::Double: floating(v.as_double()); return;
    case Value::Type::String: string(v.as_string()); return;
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

void write_canonical(std::string& out, const Value& value, NullMembers nulls) {
    switch (value.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Value::Type::Unsigned: append_integer(out, value.as_unsigned()); return;
    case Value::Type::Signed: append_integer(out, value.as_signed()); return;
    case Value::Type::Double: append_float(out, value.as_double()); return;
    case Value::Type::String: append_quoted(out, value.as_string()); return;
    case Value::Type::Array: {
        out += '[';
        bool first = true;
        for (const Value& element : value.as_array()) {
            if (!first)
                out += ',';
            first = false;
            write_canonical(out, element, nulls);
        }
        out += ']';
        return;
    }
    case Value::Type::Object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.as_object()) {
            if (nulls == NullMembers::Drop && member.is_null())
                continue;
            if (!first)
                out += ',';
            first = false;
            append_quoted(out, name);
            out += ':';
            write_canonical(out, member, nulls);
        }
        out += '}';
        return;
    }
    }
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
