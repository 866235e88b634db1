#include "base/json/debug_text.h"

#include <cstdio>

namespace omba::json::detail {

void debug_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[12];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", c);
                out += escaped;
            } else
                out += ch;
        }
    }
    out += '"';
}

void debug_value(std::string& out, const Value& v) {
    switch (v.type()) {
    case Value::Type::Null:
        out += "Null";
        return;
    case Value::Type::Bool:
        out += v.as_bool() ? "Bool(true)" : "Bool(false)";
        return;
    case Value::Type::Unsigned:
        out += "Number(" + std::to_string(v.as_unsigned()) + ")";
        return;
    case Value::Type::Signed:
        out += "Number(" + std::to_string(v.as_signed()) + ")";
        return;
    case Value::Type::Double:
        out += "Number(" + display_float(v.as_double()) + ")";
        return;
    case Value::Type::String:
        // Free-form values may carry keys and passwords; their texts stay hidden.
        out += "String(";
        out += kHiddenText;
        out += ')';
        return;
    case Value::Type::Array: {
        out += "Array [";
        bool first = true;
        for (const Value& element : v.as_array()) {
            out += first ? "" : ", ";
            first = false;
            debug_value(out, element);
        }
        out += ']';
        return;
    }
    case Value::Type::Object: {
        out += "Object {";
        bool first = true;
        for (const auto& [key, value] : v.as_object()) {
            out += first ? "" : ", ";
            first = false;
            debug_quoted(out, key);
            out += ": ";
            debug_value(out, value);
        }
        out += '}';
        return;
    }
    }
}

void debug_camel(std::string& out, std::string_view word) {
    bool upper = true;
    for (char c : word) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
}

} // namespace omba::json::detail
