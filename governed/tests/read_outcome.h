#pragma once

// One line per reading: "ok <compact text>" or the reader's error text, so a
// table row states both outcomes the same way.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace omba::governed::testing {

enum class From { Text, Value };

template <class T> std::string outcome(std::string_view text, From from = From::Text) {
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

} // namespace omba::governed::testing

namespace omba::governed::testing {

/// Writes `record`, reads it back from the text, and reads it back from the
/// positional form (the written members as an array, in written order).
template <class T> void expect_round_trips(const T& record, const char* desc) {
    const std::string text = json::to_text(record);
    Result<T> from_object = json::read_text<T>(text);
    ASSERT_TRUE(from_object.ok()) << desc << ": " << from_object.error().message;
    EXPECT_TRUE(*from_object == record) << desc << ": object form " << text;

    Result<json::Value> content = json::parse_content(text);
    ASSERT_TRUE(content.ok()) << desc;
    json::Array elements;
    for (const auto& member : content->as_object())
        elements.push_back(member.second);
    const std::string positional = json::write_compact(json::Value(elements));
    Result<T> from_array = json::read_text<T>(positional);
    ASSERT_TRUE(from_array.ok()) << desc << ": " << from_array.error().message;
    EXPECT_TRUE(*from_array == record) << desc << ": positional form " << positional;
    Result<T> from_value = json::read_value<T>(json::Value(elements));
    ASSERT_TRUE(from_value.ok()) << desc << ": " << from_value.error().message;
    EXPECT_TRUE(*from_value == record) << desc << ": positional value";
}

} // namespace omba::governed::testing
