#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace omba::text {
namespace {

struct DecodeCase {
    const char* desc;
    std::string bytes;
    char32_t scalar;
    size_t length;
    bool valid;
};

TEST(Utf8Test, DecodesOneCharacterAndTakesTheMaximalIllFormedPart) {
    const DecodeCase cases[] = {
        {"ASCII", "A", U'A', 1, true},
        {"NUL", std::string(1, '\0'), 0, 1, true},
        {"two bytes", "\xC3\xA9", 0xE9, 2, true},
        {"three bytes", "\xE2\x80\xA6", 0x2026, 3, true},
        {"four bytes", "\xF0\x90\x90\x80", 0x10400, 4, true},
        {"lowest two-byte", "\xC2\x80", 0x80, 2, true},
        {"highest three-byte", "\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"last scalar", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
        {"after the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
        {"lone continuation", "\x80", 0xFFFD, 1, false},
        {"overlong C0", "\xC0\xAF", 0xFFFD, 1, false},
        {"overlong C1", "\xC1\xBF", 0xFFFD, 1, false},
        {"overlong three-byte", "\xE0\x80\xAF", 0xFFFD, 1, false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", 0xFFFD, 1, false},
        {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"F5 lead", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
        {"FF", "\xFF", 0xFFFD, 1, false},
        {"truncated two-byte", "\xC3", 0xFFFD, 1, false},
        {"truncated three-byte after two", "\xE2\x80", 0xFFFD, 2, false},
        {"truncated four-byte after three", "\xF0\x90\x90", 0xFFFD, 3, false},
        {"three-byte broken by ASCII",
         "\xE2\x80"
         "A",
         0xFFFD, 2, false},
        {"four-byte broken by a lead", "\xF0\x90\xC3\xA9", 0xFFFD, 2, false},
    };
    for (const DecodeCase& c : cases) {
        DecodedScalar step = decode_scalar(c.bytes);
        EXPECT_EQ(step.scalar, c.scalar) << c.desc;
        EXPECT_EQ(step.length, c.length) << c.desc;
        EXPECT_EQ(step.valid, c.valid) << c.desc;
    }
}

TEST(Utf8Test, DecodeAtOrPastTheEndTakesNothing) {
    DecodedScalar step = decode_scalar("ab", 2);
    EXPECT_EQ(step.length, 0u);
    EXPECT_FALSE(step.valid);
    EXPECT_EQ(decode_scalar("ab", 99).length, 0u);
    EXPECT_EQ(decode_scalar("").length, 0u);
    EXPECT_EQ(decode_scalar("a\xC3\xA9", 1).scalar, 0xE9u);
}

struct ValidityCase {
    const char* desc;
    std::string bytes;
    size_t first_invalid;
};

TEST(Utf8Test, FindsTheFirstIllFormedByte) {
    const size_t none = std::string_view::npos;
    const ValidityCase cases[] = {
        {"empty", "", none},
        {"ASCII", "plain text", none},
        {"mixed scripts", "\xC3\xA4pfel \xCE\xA3 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", none},
        {"bad byte after ASCII", "abc\xFF", 3},
        {"surrogate in the middle",
         "ab\xED\xBF\xBF"
         "cd",
         2},
        {"overlong slash", "/\xC0\xAF", 1},
        {"cut at the end", "\xE6\x97\xA5\xE6\x97", 3},
        {"long ASCII then bad", std::string(40, 'x') + "\x80", 40},
    };
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(find_invalid_utf8(c.bytes), c.first_invalid) << c.desc;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.first_invalid == none) << c.desc;
        Status status = check_utf8(c.bytes);
        Result<std::u32string> decoded = decode_utf8(c.bytes);
        EXPECT_EQ(status.ok(), c.first_invalid == none) << c.desc;
        EXPECT_EQ(decoded.ok(), c.first_invalid == none) << c.desc;
        if (c.first_invalid != none) {
            std::string expected = "invalid UTF-8 at byte " + std::to_string(c.first_invalid);
            EXPECT_EQ(status.error().message, expected) << c.desc;
            EXPECT_TRUE(status.error().is(TextError::InvalidUtf8)) << c.desc;
            EXPECT_EQ(decoded.error().message, expected) << c.desc;
        }
    }
}

TEST(Utf8Test, DecodesWholeTextsToScalars) {
    Result<std::u32string> decoded = decode_utf8("A\xC3\xA9\xE2\x80\xA6\xF0\x90\x90\x80");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, (std::u32string{U'A', 0xE9, 0x2026, 0x10400}));
}

// The yes-or-no check has a state machine of its own, apart from the
// decoder: both must agree on every sequence of up to four bytes made of the
// bytes where the rules change, wherever it falls in the eight-byte blocks
// the check skips ASCII in (within one, across two, in the tail after them),
// and on random texts that are mostly not ASCII.
TEST(Utf8Test, TheCheckAgreesWithTheDecoder) {
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                   0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    auto agree = [](const std::string& bytes) {
        return is_valid_utf8(bytes) == (find_invalid_utf8(bytes) == std::string_view::npos);
    };
    std::vector<size_t> picks;
    for (size_t length = 1; length <= 4; ++length) {
        picks.assign(length, 0);
        for (;;) {
            std::string sequence;
            for (size_t pick : picks)
                sequence += static_cast<char>(edges[pick]);
            for (size_t before : {0, 6, 7})
                for (size_t after : {0, 8}) {
                    const std::string bytes = std::string(before, 'a') + sequence + std::string(after, 'z');
                    ASSERT_TRUE(agree(bytes)) << testing::PrintToString(bytes);
                }
            size_t i = 0;
            while (i < length && ++picks[i] == std::size(edges))
                picks[i++] = 0;
            if (i == length)
                break;
        }
    }
    std::mt19937 rng(41);
    for (int i = 0; i < 200000; ++i) {
        std::string bytes;
        for (size_t n = rng() % 40; n > 0; --n) {
            const unsigned r = rng();
            bytes += static_cast<char>(r % 4 == 0 ? r >> 8 & 0x7F : 0x80 | (r >> 8 & 0x7F));
        }
        ASSERT_TRUE(agree(bytes)) << testing::PrintToString(bytes);
        std::string text;
        for (size_t n = rng() % 12; n > 0; --n) {
            append_utf8(text, static_cast<char32_t>(rng() % 0x110000));
            text.append(rng() % 10, 'q');
        }
        ASSERT_TRUE(is_valid_utf8(text)) << testing::PrintToString(text);
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0x80) {
            text.pop_back();
            ASSERT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
        }
    }
}

struct EncodeCase {
    const char* desc;
    char32_t scalar;
    std::string bytes;
};

TEST(Utf8Test, EncodesScalarsAndReplacesOtherValues) {
    const EncodeCase cases[] = {
        {"NUL", 0, std::string(1, '\0')},
        {"last one-byte", 0x7F, "\x7F"},
        {"first two-byte", 0x80, "\xC2\x80"},
        {"last two-byte", 0x7FF, "\xDF\xBF"},
        {"first three-byte", 0x800, "\xE0\xA0\x80"},
        {"ellipsis", 0x2026, "\xE2\x80\xA6"},
        {"last three-byte", 0xFFFF, "\xEF\xBF\xBF"},
        {"first four-byte", 0x10000, "\xF0\x90\x80\x80"},
        {"last scalar", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {"high surrogate", 0xD800, "\xEF\xBF\xBD"},
        {"low surrogate", 0xDFFF, "\xEF\xBF\xBD"},
        {"past the code space", 0x110000, "\xEF\xBF\xBD"},
        {"huge", 0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(encode_utf8(c.scalar), c.bytes) << c.desc;
        std::string appended = "x";
        append_utf8(appended, c.scalar);
        EXPECT_EQ(appended, "x" + c.bytes) << c.desc;
    }
    EXPECT_EQ(encode_utf8(std::u32string{U'a', 0xD800, 0x1F600}), "a\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(Utf8Test, EveryScalarRoundTrips) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar_value(c))
            continue;
        std::string bytes = encode_utf8(c);
        DecodedScalar step = decode_scalar(bytes);
        ASSERT_TRUE(step.valid) << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(step.scalar, c) << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(step.length, bytes.size()) << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(Utf8Test, ReplacesEachIllFormedPartWithOneReplacementCharacter) {
    const struct {
        const char* desc;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"valid text unchanged", "a\xC3\xA9z", "a\xC3\xA9z"},
        {"one bad byte", "a\xFFz", "a\xEF\xBF\xBDz"},
        {"truncated sequence is one part", "a\xE2\x80z", "a\xEF\xBF\xBDz"},
        {"surrogate is three parts", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong is two parts", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_valid_utf8(c.bytes), c.expected) << c.desc;
}

} // namespace
} // namespace omba::text
