#include "base/text/chars.h"

#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace omba::text {
namespace {

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(CharsTest, CountsScalarValuesNotBytes) {
    const struct {
        const char* desc;
        std::string text;
        size_t count;
    } cases[] = {
        {"empty", "", 0},
        {"ASCII", "hello", 5},
        {"long ASCII crosses the eight-byte steps", repeat("abc", 7), 21},
        {"two-byte letters", "\xC3\xA4\xC3\xB6\xC3\xBC", 3},
        {"ellipsis", "\xE2\x80\xA6", 1},
        {"emoji is one scalar", "\xF0\x9F\x98\x80", 1},
        {"combining mark counts on its own", "e\xCC\x81", 2},
        {"mixed", "a\xC3\xA4\xE6\x97\xA5\xF0\x90\x90\x80z", 5},
        {"ASCII after a long multi-byte run", repeat("\xC3\xA4", 10) + repeat("x", 9), 19},
        {"ill-formed byte counts as one",
         "a\xFF"
         "b",
         3},
        {"truncated sequence counts as one", "a\xE2\x80", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_chars(c.text), c.count) << c.desc;
}

TEST(CharsTest, FirstCharsNeverSplitsACharacter) {
    const std::string text = "a\xC3\xA4\xE6\x97\xA5\xF0\x90\x90\x80z";
    const struct {
        const char* desc;
        size_t n;
        std::string expected;
    } cases[] = {
        {"none", 0, ""},
        {"one ASCII", 1, "a"},
        {"through the two-byte letter", 2, "a\xC3\xA4"},
        {"through the three-byte letter", 3, "a\xC3\xA4\xE6\x97\xA5"},
        {"through the four-byte letter", 4, "a\xC3\xA4\xE6\x97\xA5\xF0\x90\x90\x80"},
        {"all", 5, text},
        {"more than there is", 50, text},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_chars(text, c.n), c.expected) << c.desc;
    EXPECT_EQ(first_chars("", 3), "");
}

TEST(CharsTest, CutCountsTheEllipsisInsideTheLimit) {
    const std::string e = std::string(kEllipsis);
    const std::string a240 = repeat("a", 240);
    const std::string umlaut240 = repeat("\xC3\xA4", 240);
    const struct {
        const char* desc;
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"exactly the limit stays", a240, 240, a240},
        {"one more is cut to limit - 1 and the mark", a240 + "b", 240, repeat("a", 239) + e},
        {"multi-byte exactly the limit stays", umlaut240, 240, umlaut240},
        {"multi-byte one more", umlaut240 + "\xC3\xA4", 240, repeat("\xC3\xA4", 239) + e},
        {"four-byte characters at the cut", repeat("\xF0\x9F\x98\x80", 5), 3, repeat("\xF0\x9F\x98\x80", 2) + e},
        {"three-byte character right at the cut",
         "ab\xE6\x97\xA5"
         "cd",
         3, "ab" + e},
        {"under the limit", "short", 10, "short"},
        {"empty stays empty", "", 5, ""},
        {"empty with limit zero", "", 0, ""},
        {"limit zero leaves nothing, not even the mark", "abc", 0, ""},
        {"limit one keeps only the mark", "abc", 1, e},
        {"limit one keeps one character", "a", 1, "a"},
        {"a text that is the mark itself", e + e, 1, e},
        {"ill-formed bytes become U+FFFD when kept", "a\xFF", 5, "a\xEF\xBF\xBD"},
        {"ill-formed bytes count as one when cutting", "\xFF\xFF\xFF", 2, "\xEF\xBF\xBD" + e},
    };
    for (const auto& c : cases) {
        std::string cut = cut_chars(c.text, c.max);
        EXPECT_EQ(cut, c.expected) << c.desc;
        EXPECT_LE(count_chars(cut), c.max) << c.desc;
        EXPECT_TRUE(is_valid_utf8(cut)) << c.desc;
    }
}

TEST(CharsTest, TheEllipsisIsOneCharacter) {
    EXPECT_EQ(kEllipsis, "\xE2\x80\xA6");
    EXPECT_EQ(count_chars(kEllipsis), 1u);
    EXPECT_EQ(count_chars(cut_chars(repeat("\xE6\x97\xA5", 300), 240)), 240u);
}

} // namespace
} // namespace omba::text
