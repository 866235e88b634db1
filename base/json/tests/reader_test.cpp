#include <gtest/gtest.h>

#include "base/json/json.h"

namespace omba::json {
namespace {

std::string parse_error(std::string_view text) {
    Result<Value> r = parse(text);
    return r.ok() ? std::string("<ok>") : r.error().message;
}

TEST(TextReader, SyntaxErrorsWithPositions) {
    struct Case {
        const char* desc;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"only blanks", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"trailing characters", "{} x", "trailing characters at line 1 column 4"},
        {"second value", "1 2", "trailing characters at line 1 column 3"},
        {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
        {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"trailing comma in list", "[1,]", "trailing comma at line 1 column 4"},
        {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"list without comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"object without comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"unterminated list", "[1,2", "EOF while parsing a list at line 1 column 4"},
        {"unterminated object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"unterminated string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        {"bad literal", "nul", "EOF while parsing a value at line 1 column 3"},
        {"misspelt literal", "nulx", "expected ident at line 1 column 4"},
        {"not a value", "x", "expected value at line 1 column 1"},
        {"leading zero", "01", "invalid number at line 1 column 2"},
        {"bare minus", "-", "EOF while parsing a value at line 1 column 1"},
        {"minus letter", "-a", "invalid number at line 1 column 2"},
        {"fraction without digits", "1.", "EOF while parsing a value at line 1 column 2"},
        {"fraction letter", "1.x", "invalid number at line 1 column 3"},
        {"exponent without digits", "1e", "EOF while parsing a value at line 1 column 2"},
        {"exponent letter", "1ex", "invalid number at line 1 column 3"},
        {"number out of range", "1e400", "number out of range at line 1 column 5"},
        {"invalid escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        {"control character", "\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"lone trailing surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"leading surrogate alone", "\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"short hex escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"bad hex digit", "\"\\u12g4\"", "invalid escape at line 1 column 7"},
        {"invalid UTF-8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
        // Long strings are scanned in blocks; each of these stops inside one.
        {"invalid UTF-8 deep in a long string", "\"" + std::string(20, 'a') + "\xff" + std::string(20, 'b') + "\"",
         "invalid unicode code point at line 1 column 43"},
        {"invalid UTF-8 before an escape in one block", "\"aaaa\xff\\n" + std::string(20, 'b') + "\"",
         "invalid unicode code point at line 1 column 29"},
        {"control character in the second block", "\"" + std::string(18, 'a') + "\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 20"},
        {"escape at the end of a block", "\"" + std::string(15, 'a') + "\\x\"", "invalid escape at line 1 column 18"},
        {"second line", "[\n1,\n]", "trailing comma at line 3 column 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_error(c.text), c.error) << c.desc;
}

TEST(TextReader, NestingLimit) {
    std::string ok_text(127, '[');
    ok_text += std::string(127, ']');
    EXPECT_TRUE(parse(ok_text).ok());
    std::string deep(128, '[');
    deep += std::string(128, ']');
    EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_EQ(parse_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(TextReader, NumbersKeepIntegersApartFromFloats) {
    struct Case {
        const char* desc;
        const char* text;
        Value::Type type;
    } cases[] = {
        {"unsigned", "42", Value::Type::Unsigned},
        {"u64 max", "18446744073709551615", Value::Type::Unsigned},
        {"beyond u64", "18446744073709551616", Value::Type::Double},
        {"negative", "-42", Value::Type::Signed},
        {"i64 min", "-9223372036854775808", Value::Type::Signed},
        {"below i64", "-9223372036854775809", Value::Type::Double},
        {"minus zero", "-0", Value::Type::Double},
        {"fraction", "1.0", Value::Type::Double},
        {"exponent", "1e2", Value::Type::Double},
    };
    for (const auto& c : cases) {
        Result<Value> v = parse(c.text);
        ASSERT_TRUE(v.ok()) << c.desc;
        EXPECT_EQ(v->type(), c.type) << c.desc;
    }
    EXPECT_EQ(must(parse("-9223372036854775808")).as_signed(), INT64_MIN);
    EXPECT_EQ(must(parse("1e-400")).as_double(), 0.0);
}

TEST(TextReader, GenericValueKeepsLaterOfRepeatedKeys) {
    Value v = must(parse(R"({"a":1,"a":2})"));
    EXPECT_EQ(v.find("a")->as_unsigned(), 2u);
    EXPECT_EQ(v.as_object().size(), 1u);
}

TEST(TextReader, ContentKeepsWrittenOrderAndRepeats) {
    Value v = must(parse_content(R"({"b":1,"a":2,"b":3})"));
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.as_object())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
}

TEST(TextReader, EscapesAndSurrogatePairs) {
    Value v = must(parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"));
    EXPECT_EQ(v.as_string(), "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

} // namespace
} // namespace omba::json
