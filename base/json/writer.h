#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace omba::json {

class Value;

enum class Layout : uint8_t { Compact, Pretty };

/// Appends `s` as a JSON string: quote and backslash escaped, \b \t \n \f \r,
/// other controls as \u00xx, everything else (solidus, DEL, non-ASCII) as is.
/// Bytes that are not UTF-8 are never written: each ill-formed sequence is
/// written as U+FFFD, so the text always reads back.
void append_quoted(std::string& out, std::string_view s);

/// A streaming writer of JSON text. Records write themselves through it in
/// declaration order; the pretty layout is two spaces per level, one member or
/// element per line, ": " after keys, "[]" and "{}" for empties, no final
/// line feed.
class Writer {
public:
    explicit Writer(std::string& out, Layout layout = Layout::Compact)
        : m_out(out), m_pretty(layout == Layout::Pretty) {}

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool b);
    void unsigned_integer(uint64_t v);
    void signed_integer(int64_t v);
    void floating(double d);
    void string(std::string_view s);
    void value(const Value& v);

private:
    void before_value();
    void newline_indent();

    std::string& m_out;
    bool m_pretty;
    // One entry per open container: whether it has had an element yet (a
    // byte each: std::vector<bool>'s bit proxies cost more than they save).
    std::vector<uint8_t> m_open;
    // Set between key() and the member's value.
    bool m_after_key = false;
};

enum class NullMembers : uint8_t { Keep, Drop };

/// Canonical text of a value: compact, object keys in ascending byte order at
/// every depth (a json::Value keeps them so), null members kept or dropped.
void write_canonical(std::string& out, const Value& value, NullMembers nulls);
std::string canonical(const Value& value, NullMembers nulls);

std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);

} // namespace omba::json
