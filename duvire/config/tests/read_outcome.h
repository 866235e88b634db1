#pragma once

// One line per reading: "ok <compact text>" or the reader's error text, so a
// table row states both outcomes the same way.

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace omba::config::testing {

enum class From { Text, Value };

template <class T>
std::string outcome(std::string_view text, From from = From::Text) {
    Result<T> read = [&]() -> Result<T> {
        if (from == From::Text)
            return json::read_text<T>(text);
        Result<json::Value> value = json::parse(text);
        if (!value)
            return std::move(value).error();
        return json::read_value<T>(*value);
    }();
    if (!read)
        return read.error().message;
    return "ok " + json::to_text(*read);
}

struct ReadCase {
    const char* desc;
    const char* text;
    const char* expected; // "ok <compact text>" or the error text
    From from = From::Text;
};

} // namespace omba::config::testing
