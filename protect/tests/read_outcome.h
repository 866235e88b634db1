#pragma once

// Reads a record from JSON text in one of the three ways the code base does,
// and answers "ok " plus its compact text, or the error's text.

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace omba::protect::testing {

enum class From { Text, Value, Content };

template <class T> std::string read_outcome(From from, std::string_view text) {
    Result<T> r = [&]() -> Result<T> {
        if (from == From::Text)
            return json::read_text<T>(text);
        Result<json::Value> v = from == From::Value ? json::parse(text) : json::parse_content(text);
        if (!v)
            return std::move(v).error();
        return from == From::Value ? json::read_value<T>(*v) : json::read_content<T>(*v);
    }();
    if (!r)
        return r.error().message;
    return "ok " + json::to_text(*r);
}

struct ReadCase {
    const char* desc;
    From from;
    const char* text;
    const char* expected; // "ok <compact text>" or the error's text
};

} // namespace omba::protect::testing
