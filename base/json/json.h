#pragma once

// The project's JSON entry points. Read a declared type from text, from a
// generic value or from buffered request content; write it as text (in
// declaration order) or as a value (keys sorted).

#include <string>
#include <string_view>

#include "base/json/codec.h"
#include "base/json/messages.h"
#include "base/json/record.h"
#include "base/json/sources.h"
#include "base/json/text_reader.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/result.h"

namespace omba::json {

/// Parses one JSON text into a generic value: objects sorted, a repeated key
/// keeps the later value, only blanks after the value.
Result<Value> parse(std::string_view text);

/// Parses one JSON text keeping members in written order with repeats, the
/// form a tagged message is buffered in before its variant is read.
Result<Value> parse_content(std::string_view text);

/// Reads T straight from text: members visited in written order, a repeated
/// known member refused, errors ending " at line {} column {}".
template <class T>
Result<T> read_text(std::string_view text) {
    TextReader reader(text);
    TextSource source(reader);
    T out{};
    OMBA_TRY(Codec<T>::read(source, out));
    OMBA_TRY(reader.end());
    return out;
}

/// Reads T from a generic value (no positions; surplus array elements read
/// "fewer elements in array").
template <class T>
Result<T> read_value(const Value& value) {
    ValueSource source(value, SourceMode::Value);
    T out{};
    OMBA_TRY(Codec<T>::read(source, out));
    return out;
}

/// Reads T from buffered content (surplus elements read "N elements in
/// sequence").
template <class T>
Result<T> read_content(const Value& value) {
    ValueSource source(value, SourceMode::Content);
    T out{};
    OMBA_TRY(Codec<T>::read(source, out));
    return out;
}

template <class T>
void write(std::string& out, const T& value, Layout layout = Layout::Compact) {
    Writer writer(out, layout);
    Codec<T>::write(writer, value);
}

template <class T>
std::string to_text(const T& value, Layout layout = Layout::Compact) {
    std::string out;
    write(out, value, layout);
    return out;
}

template <class T>
Value to_value(const T& value) {
    return Codec<T>::to_value(value);
}

} // namespace omba::json
