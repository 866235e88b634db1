#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/json/float_digits.h"
#include "base/json/json.h"
#include "base/text/utf8.h"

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

// The digits as std::to_chars finds them (its shortest scientific form taken
// apart), the independent judge of the writer's own digit search.
FloatDigits reference_digits(double d) {
    FloatDigits f;
    f.negative = std::signbit(d);
    if (d == 0) {
        f.digits = "0";
        f.point = 1;
        return f;
    }
    char text[64];
    char* end = std::to_chars(text, text + sizeof text, std::fabs(d), std::chars_format::scientific).ptr;
    char* e = std::find(text, end, 'e');
    for (char* p = text; p < e; ++p)
        if (*p != '.')
            f.digits += *p;
    while (f.digits.size() > 1 && f.digits.back() == '0')
        f.digits.pop_back();
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
    f.point = exponent + 1;
    return f;
}

// A double of random bits, when they make a finite one.
void push_random_bits(std::vector<double>& values, std::mt19937_64& rng) {
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d))
        values.push_back(d);
}

TEST(FloatLayout, ShortestDigitsAgreeWithToChars) {
    std::mt19937_64 rng(17);
    std::vector<double> values = {5e-324,
                                  2.2250738585072014e-308,
                                  2.2250738585072009e-308,
                                  std::numeric_limits<double>::max(),
                                  9007199254740993.0,
                                  0.1,
                                  1e23,
                                  5e-7};
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 100000; ++i) {
        // Random bit patterns cover every exponent; short decimals are what
        // programs mostly write.
        push_random_bits(values, rng);
        values.push_back(static_cast<double>(rng() % 1000000) / 1000.0);
        values.push_back(unit(rng));
    }
    for (double d : values) {
        FloatDigits ours = float_digits(d);
        FloatDigits theirs = reference_digits(d);
        ASSERT_EQ(ours.digits, theirs.digits) << d;
        ASSERT_EQ(ours.point, theirs.point) << d;
        ASSERT_EQ(ours.negative, theirs.negative) << d;
    }
}

// Short decimals take a shortcut past the digit search; it must find the
// same digits as the search, or leave the number to it.
TEST(FloatLayout, ShortDecimalsHaveTheShortestDigits) {
    std::vector<double> values = {0.5,
                                  0.1,
                                  0.2,
                                  0.3,
                                  1.5,
                                  12.375,
                                  98.6,
                                  1e-5,
                                  2e-5,
                                  0.00001,
                                  0.000015,
                                  0.123456,
                                  4294967295.5,
                                  4294967295.99999,
                                  4294967296.5,
                                  4294967296.0,
                                  1234567.89,
                                  0.99999,
                                  9.99999e-1,
                                  5e-6,
                                  123456789.00001,
                                  2147483647.00001};
    std::mt19937_64 rng(23);
    const double scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    for (int i = 0; i < 200000; ++i) {
        // Short decimals at every scale and size up to and past 2^32, and
        // their neighbours one unit in the last place away.
        const double scale = scales[i % 8];
        const uint64_t limit = i % 3 == 0 ? 5000 : (uint64_t{1} << (20 + i % 40));
        const double d = static_cast<double>(rng() % limit) / scale;
        values.push_back(d);
        values.push_back(std::nextafter(d, 1e300));
        values.push_back(std::nextafter(d, 0.0));
    }
    for (double d : values) {
        if (d == 0)
            continue;
        for (double v : {d, -d}) {
            const FloatDigits ours = float_digits(v);
            const FloatDigits theirs = reference_digits(v);
            ASSERT_EQ(ours.digits, theirs.digits) << v;
            ASSERT_EQ(ours.point, theirs.point) << v;
            ASSERT_EQ(ours.negative, theirs.negative) << v;
        }
    }
}

// The text of a float, laid out plainly from the digits std::to_chars finds:
// written out up to 16 digits before the point (".0" when there is no
// fraction) and with at most four zeros after it, else with an exponent.
std::string reference_layout(double d) {
    const FloatDigits f = reference_digits(d);
    const std::string& digits = f.digits;
    const int length = static_cast<int>(digits.size());
    std::string text = f.negative ? "-" : "";
    if (digits == "0")
        return text + "0.0";
    if (f.point - length >= 0 && f.point <= 16)
        return text + digits + std::string(static_cast<size_t>(f.point - length), '0') + ".0";
    if (f.point > 0 && f.point <= 16)
        return text + digits.substr(0, static_cast<size_t>(f.point)) + "." +
               digits.substr(static_cast<size_t>(f.point));
    if (f.point > -5 && f.point <= 0)
        return text + "0." + std::string(static_cast<size_t>(-f.point), '0') + digits;
    text += digits[0];
    if (length > 1)
        text += "." + digits.substr(1);
    return text + "e" + std::to_string(f.point - 1);
}

TEST(FloatLayout, TextsAreTheShortestDigitsLaidOut) {
    std::vector<double> values = {0.0,
                                  5e-324,
                                  std::numeric_limits<double>::max(),
                                  1e-5,
                                  1e-6,
                                  9.9999e-5,
                                  1.00001e-5,
                                  4294967295.99999,
                                  4294967296.0,
                                  1e15,
                                  1e16,
                                  9999999999999998.0,
                                  123456789012345680.0,
                                  0.1,
                                  1.0 / 3.0,
                                  100.0,
                                  100.5,
                                  1.05,
                                  0.00105,
                                  1e21,
                                  1e22,
                                  12345.678901234567};
    for (double power = 1e-30; power < 1e30; power *= 10) {
        values.push_back(power);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(std::nextafter(power, 1e300));
    }
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> unit(0, 1);
    const double scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 1e9, 1e15, 1e20};
    for (int i = 0; i < 100000; ++i) {
        push_random_bits(values, rng);
        const double decimal = static_cast<double>(rng() % (uint64_t{1} << (10 + i % 44))) / scales[i % 10];
        values.push_back(decimal);
        values.push_back(std::nextafter(decimal, 1e300));
        values.push_back(unit(rng) * scales[i % 10]);
    }
    for (double d : values)
        for (double v : {d, -d})
            ASSERT_EQ(write_compact(Value(v)), reference_layout(v)) << v;
}

// Integers are written by a digit writer of our own: every length, both
// sides of each power of ten, and the ends of both ranges, as std::to_chars
// writes them.
TEST(IntegerLayout, DigitsAsToCharsWritesThem) {
    std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63, 99999999, 100000000, 100000001};
    for (uint64_t power = 1; power <= UINT64_MAX / 10; power *= 10) {
        values.push_back(power);
        values.push_back(power - 1);
        values.push_back(power + 1);
        values.push_back(power * 10 - 1);
    }
    std::mt19937_64 rng(29);
    for (int i = 0; i < 20000; ++i)
        values.push_back(rng() >> (i % 64));
    auto reference = [](auto v) {
        char text[24];
        return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
    };
    for (uint64_t v : values) {
        ASSERT_EQ(write_compact(Value(v)), reference(v)) << v;
        const auto negative = static_cast<int64_t>(0 - v);
        if (negative < 0) {
            ASSERT_EQ(write_compact(Value(negative)), reference(negative)) << negative;
            std::string streamed;
            Writer(streamed).signed_integer(negative);
            ASSERT_EQ(streamed, reference(negative)) << negative;
        }
        std::string streamed;
        Writer(streamed).unsigned_integer(v);
        ASSERT_EQ(streamed, reference(v)) << v;
    }
    EXPECT_EQ(write_compact(Value(INT64_MIN)), "-9223372036854775808");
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

TEST(StringEscaping, EscapesAtEveryPositionOfALongText) {
    // The writer skips plain text eight bytes at a time: an escape at any
    // offset of such a block must still be found.
    for (size_t at = 0; at < 24; ++at) {
        for (char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
            std::string text(24, 'x');
            text[at] = special;
            std::string out;
            append_quoted(out, text);
            Value back = must(parse(out));
            EXPECT_EQ(back.as_string(), text) << "at " << at << " byte " << int(special);
            EXPECT_EQ(out.size(), text.size() + 2 + (special == '\x01' || special == '\x1f' ? 5 : 1)) << at;
        }
    }
}

// Texts that are not UTF-8 reach the writer from outside (window titles, file
// names, a peer's message): the document must still be one every reader
// accepts, so each ill-formed sequence is written as U+FFFD.
TEST(StringEscaping, BytesThatAreNotUtf8AreNeverWritten) {
    struct Case {
        const char* desc;
        std::string text;
    } cases[] = {
        {"lone continuation byte", "a\x80"
                                   "b"},
        {"truncated two-byte sequence at the end", "caf\xc3"},
        {"truncated three-byte sequence before ASCII", "x\xe2\x82y"},
        {"overlong slash", "\xc0\xaf"
                           "etc"},
        {"encoded surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"0xff in a long ASCII run", std::string(40, 'a') + "\xff" + std::string(40, 'b')},
        {"bad byte next to an escape", "\"\xfe\n"},
        // Long texts are scanned in blocks: a bad byte before, and after, an
        // escape inside one block.
        {"bad byte before an escape in one block", std::string(5, 'a') + "\xff" + "bbbbb\"" + std::string(20, 'c')},
        {"bad byte after an escape in one block", "aaa\"bbb\xff" + std::string(20, 'c')},
        {"bad byte in the second block", std::string(17, 'a') + "\x80" + std::string(20, 'c')},
    };
    for (const Case& c : cases) {
        const std::string repaired = text::to_valid_utf8(c.text);
        ASSERT_NE(repaired, c.text) << c.desc;
        // The repaired text as the writer quotes valid text.
        const std::string quoted = write_compact(Value(repaired));
        std::vector<std::string> documents;
        documents.push_back(write_compact(Value(c.text)));
        documents.push_back(write_pretty(Value(Array{Value(c.text)})));
        Object keyed;
        keyed.set(c.text, Value(1));
        documents.push_back(canonical(Value(keyed), NullMembers::Drop));
        std::string streamed;
        Writer writer(streamed);
        writer.begin_object();
        writer.key(c.text);
        writer.string(c.text);
        writer.end_object();
        documents.push_back(streamed);
        for (const std::string& document : documents) {
            EXPECT_TRUE(text::is_valid_utf8(document)) << c.desc << ": " << document;
            Result<Value> back = parse(document);
            ASSERT_TRUE(back) << c.desc << ": " << back.error().message;
            EXPECT_NE(document.find(quoted), std::string::npos) << c.desc << ": " << document;
        }
    }
}

// The writer writes into the text itself, lengthening it ahead in steps and
// cutting it back at the end: what the text held before must stay, and a
// text written again as U+FFFD after its first try must replace that try
// even when the text grew meanwhile.
TEST(StringEscaping, TextsAreAppendedAfterWhatTheTextHeld) {
    for (size_t size : {10, 100, 700, 70000, 300000}) {
        const std::string plain(size, 'p');
        std::string escaped;
        while (escaped.size() < size)
            escaped += "ab\"c\n\x01 caf\xc3\xa9 ";
        const std::string broken = escaped + "\xff";
        const std::string* const texts[] = {&plain, &escaped, &broken};
        for (const std::string* text : texts) {
            std::string out = "held:";
            append_quoted(out, *text);
            ASSERT_EQ(out.substr(0, 5), "held:") << size;
            ASSERT_TRUE(text::is_valid_utf8(out)) << size;
            ASSERT_EQ(must(parse(out.substr(5))).as_string(), text::to_valid_utf8(*text)) << size;

            std::string many = "[";
            write_canonical(many, Value(Array{Value(*text), Value(1.5)}), NullMembers::Keep);
            many += ',';
            Writer writer(many);
            writer.begin_object();
            writer.key(*text);
            writer.value(Value(Array{Value(*text)}));
            writer.end_object();
            many += ']';
            const Value back = must(parse(many));
            const std::string valid = text::to_valid_utf8(*text);
            ASSERT_EQ(back.as_array().at(0), Value(Array{Value(valid), Value(1.5)})) << size;
            ASSERT_EQ(*back.as_array().at(1).find(valid), Value(Array{Value(valid)})) << size;
        }
    }
}

TEST(StringEscaping, ValidNonAsciiIsWrittenAsIs) {
    const std::string text = "Ünïcödé ✓ … 日本語 \xf0\x9f\x98\x80";
    EXPECT_EQ(write_compact(Value(text)), "\"" + text + "\"");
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
