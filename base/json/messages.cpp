#include "base/json/messages.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "base/json/float_digits.h"
#include "base/json/value.h"

namespace omba::json {

namespace found {

std::string null() { return "null"; }
std::string boolean(bool b) { return b ? "boolean `true`" : "boolean `false`"; }
std::string unsigned_integer(uint64_t v) { return fmt::format("integer `{}`", v); }
std::string signed_integer(int64_t v) { return fmt::format("integer `{}`", v); }
std::string floating(double d) { return fmt::format("floating point `{}`", display_float(d)); }
std::string sequence() { return "sequence"; }
std::string map() { return "map"; }

std::string string(std::string_view s) {
    // Debug-style quoting: the reader's texts show a found string the way a
    // programmer would write it, with escapes for what cannot be seen.
    std::string out = "string \"";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case 0: out += "\\0"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", c);
            continue;
        }
        // C1 controls arrive as two UTF-8 bytes, C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            ++i;
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

std::string of(const Value& value) {
    switch (value.type()) {
    case Value::Type::Null: return null();
    case Value::Type::Bool: return boolean(value.as_bool());
    case Value::Type::Unsigned: return unsigned_integer(value.as_unsigned());
    case Value::Type::Signed: return signed_integer(value.as_signed());
    case Value::Type::Double: return floating(value.as_double());
    case Value::Type::String: return string(value.as_string());
    case Value::Type::Array: return sequence();
    case Value::Type::Object: return map();
    }
    return null();
}

} // namespace found

namespace message {

Error invalid_type(std::string_view found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", found, expected), ErrorKind::Unpositioned);
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error(fmt::format("invalid value: {}, expected {}", found, expected), ErrorKind::Unpositioned);
}

Error invalid_length(size_t length, std::string_view expected) {
    return Error(fmt::format("invalid length {}, expected {}", length, expected), ErrorKind::Unpositioned);
}

Error missing_field(std::string_view name) {
    return Error(fmt::format("missing field `{}`", name), ErrorKind::Unpositioned);
}

Error duplicate_field(std::string_view name) {
    return Error(fmt::format("duplicate field `{}`", name), ErrorKind::Unpositioned);
}

Error unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
    if (expected.empty())
        return Error(fmt::format("unknown variant `{}`, there are no variants", word), ErrorKind::Unpositioned);
    return Error(fmt::format("unknown variant `{}`, expected {}", word, one_of(expected)), ErrorKind::Unpositioned);
}

Error custom(std::string text) { return Error(std::move(text), ErrorKind::Unpositioned); }

std::string struct_with(std::string_view name, size_t count) {
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

std::string struct_variant_with(std::string_view union_name, std::string_view variant, size_t count) {
    return fmt::format("struct variant {}::{} with {} element{}", union_name, variant, count, count == 1 ? "" : "s");
}

std::string elements_in_sequence(size_t count) {
    return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

std::string one_of(std::span<const std::string_view> words) {
    if (words.size() == 1)
        return fmt::format("`{}`", words[0]);
    if (words.size() == 2)
        return fmt::format("`{}` or `{}`", words[0], words[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

} // namespace message

std::string display_float(double d) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    FloatDigits f = float_digits(d);
    std::string out = f.negative ? "-" : "";
    // value = 0.DIGITS × 10^point
    int point = f.point;
    const std::string& digits = f.digits;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<size_t>(point));
        out += '.';
        out += digits.substr(static_cast<size_t>(point));
    }
    return out;
}

} // namespace omba::json
