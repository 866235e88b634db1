#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/json.h"

namespace omba::json {
namespace {

TEST(FloatLayout, ShortestDigitsWithFractionOrExponent) {
    struct Case {
        const char* desc;
        double value;
        const char* text;
    } cases[] = {
        {"whole number keeps a fraction", 38.0, "38.0"},
        {"zero", 0.0, "0.0"},
        {"negative zero", -0.0, "-0.0"},
        {"1e21 switches to exponent", 1e21, "1e21"},
        {"1e-7 uses exponent", 1e-7, "1e-7"},
        {"1e15 written out", 1e15, "1000000000000000.0"},
        {"1e16 uses exponent", 1e16, "1e16"},
        {"small fraction", 0.001, "0.001"},
        {"1e-5 written out", 1e-5, "0.00001"},
        {"1e-6 uses exponent", 1e-6, "1e-6"},
        {"shortest digits", 0.1, "0.1"},
        {"one third", 1.0 / 3.0, "0.3333333333333333"},
        {"mantissa with exponent", 1.5e300, "1.5e300"},
        {"negative small", -2.5e-10, "-2.5e-10"},
        {"max double", std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {"min subnormal", 5e-324, "5e-324"},
        {"12.34", 12.34, "12.34"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_compact(Value(c.value)), c.text) << c.desc;
}

TEST(FloatDisplay, ErrorTextsNeverUseExponents) {
    EXPECT_EQ(display_float(1.0), "1.0");
    EXPECT_EQ(display_float(1.5), "1.5");
    EXPECT_EQ(display_float(1e21), "1000000000000000000000.0");
    EXPECT_EQ(display_float(1e-7), "0.0000001");
    EXPECT_EQ(display_float(-0.0), "-0.0");
}

TEST(StringEscaping, ControlsQuotesAndUnicode) {
    std::string out;
    append_quoted(out, std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f/\xc3\xa9", 16));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xc3\xa9\"");
}

TEST(PrettyWriter, NestedLayoutWithEmpties) {
    Object inner;
    inner.set("list", Array{Value(1), Value("x")});
    inner.set("empty_list", Array{});
    inner.set("empty_object", Object{});
    Object outer;
    outer.set("a", Value(true));
    outer.set("b", Value(std::move(inner)));
    outer.set("c", Value());
    EXPECT_EQ(write_pretty(Value(std::move(outer))), "{\n"
                                                     "  \"a\": true,\n"
                                                     "  \"b\": {\n"
                                                     "    \"empty_list\": [],\n"
                                                     "    \"empty_object\": {},\n"
                                                     "    \"list\": [\n"
                                                     "      1,\n"
                                                     "      \"x\"\n"
                                                     "    ]\n"
                                                     "  },\n"
                                                     "  \"c\": null\n"
                                                     "}");
    EXPECT_EQ(write_pretty(Value(Array{})), "[]");
    EXPECT_EQ(write_pretty(Value(Object{})), "{}");
}

TEST(Canonical, LedgerFormDropsNullMembersSettingsFormKeepsThem) {
    Value v = must(parse(R"({"b": 1, "a": [null, {"d": null, "c": "x"}]})"));
    EXPECT_EQ(canonical(v, NullMembers::Drop), R"({"a":[null,{"c":"x"}],"b":1})");
    EXPECT_EQ(canonical(v, NullMembers::Keep), R"({"a":[null,{"c":"x","d":null}],"b":1})");
}

TEST(Canonical, KeysSortByBytesPrefixFirst) {
    Value v = must(parse(R"({"ab":1,"a":2,"B":3,"\u00e9":4,"z":5})"));
    EXPECT_EQ(canonical(v, NullMembers::Keep), "{\"B\":3,\"a\":2,\"ab\":1,\"z\":5,\"\xc3\xa9\":4}");
}

} // namespace
} // namespace omba::json
