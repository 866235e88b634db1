#include "base/text/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace omba::text {
namespace {

const std::string kNbsp = "\xC2\xA0";           // U+00A0
const std::string kNel = "\xC2\x85";            // U+0085
const std::string kOgham = "\xE1\x9A\x80";      // U+1680
const std::string kEnQuad = "\xE2\x80\x80";     // U+2000
const std::string kHairSpace = "\xE2\x80\x8A";  // U+200A
const std::string kZwsp = "\xE2\x80\x8B";       // U+200B
const std::string kLineSep = "\xE2\x80\xA8";    // U+2028
const std::string kParaSep = "\xE2\x80\xA9";    // U+2029
const std::string kNarrowNbsp = "\xE2\x80\xAF"; // U+202F
const std::string kMathSpace = "\xE2\x81\x9F";  // U+205F
const std::string kIdeoSpace = "\xE3\x80\x80";  // U+3000
const std::string kBom = "\xEF\xBB\xBF";        // U+FEFF
const std::string kMongolian = "\xE1\xA0\x8E";  // U+180E

TEST(WhiteSpaceTest, KnowsTheWhiteSpaceProperty) {
    const struct {
        const char* desc;
        char32_t c;
        bool white;
    } cases[] = {
        {"tab", 0x09, true},
        {"line feed", 0x0A, true},
        {"vertical tab", 0x0B, true},
        {"form feed", 0x0C, true},
        {"carriage return", 0x0D, true},
        {"space", 0x20, true},
        {"NEL", 0x85, true},
        {"no-break space", 0xA0, true},
        {"ogham space", 0x1680, true},
        {"en quad", 0x2000, true},
        {"hair space", 0x200A, true},
        {"line separator", 0x2028, true},
        {"para separator", 0x2029, true},
        {"narrow nbsp", 0x202F, true},
        {"math space", 0x205F, true},
        {"ideographic space", 0x3000, true},
        {"NUL", 0x00, false},
        {"backspace", 0x08, false},
        {"unit separator", 0x1F, false},
        {"letter", 'a', false},
        {"DEL", 0x7F, false},
        {"zero-width space", 0x200B, false},
        {"BOM", 0xFEFF, false},
        {"mongolian vowel sep", 0x180E, false},
        {"word joiner", 0x2060, false},
        {"ZWNJ", 0x200C, false},
        {"above the range", 0x110000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_white_space(c.c), c.white) << c.desc;
}

TEST(WhiteSpaceTest, TrimsEveryUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        const char* desc;
        std::string text;
        std::string trimmed;
        std::string start;
        std::string end;
    } cases[] = {
        {"empty", "", "", "", ""},
        {"only spaces", "   ", "", "", ""},
        {"only mixed white space", " \t\n" + kNbsp + kIdeoSpace + kLineSep + kNel, "", "", ""},
        {"ASCII around", "  word \n", "word", "word \n", "  word"},
        {"inner white space stays", "\ta  b\t", "a  b", "a  b\t", "\ta  b"},
        {"no-break spaces", kNbsp + "Strict" + kNbsp, "Strict", "Strict" + kNbsp, kNbsp + "Strict"},
        {"ideographic space", kIdeoSpace + "x" + kIdeoSpace, "x", "x" + kIdeoSpace, kIdeoSpace + "x"},
        {"line separator and NEL", kLineSep + "x" + kNel, "x", "x" + kNel, kLineSep + "x"},
        {"every other kind", kOgham + kEnQuad + kHairSpace + "x" + kParaSep + kNarrowNbsp + kMathSpace, "x",
         "x" + kParaSep + kNarrowNbsp + kMathSpace, kOgham + kEnQuad + kHairSpace + "x"},
        {"zero-width space is kept", kZwsp + "x" + kZwsp, kZwsp + "x" + kZwsp, kZwsp + "x" + kZwsp,
         kZwsp + "x" + kZwsp},
        {"BOM is kept", kBom + " x " + kBom, kBom + " x " + kBom, kBom + " x " + kBom, kBom + " x " + kBom},
        {"U+180E is kept", kMongolian, kMongolian, kMongolian, kMongolian},
        {"letter ending in A0 byte is not white space", "\xC3\xA0", "\xC3\xA0", "\xC3\xA0", "\xC3\xA0"},
        {"ill-formed bytes are kept", " \xFF ", "\xFF", "\xFF ", " \xFF"},
        {"truncated lead before nbsp", "\xE2" + kNbsp, "\xE2", "\xE2" + kNbsp, "\xE2"},
        {"a continuation byte alone is kept", "x\xA0", "x\xA0", "x\xA0", "x\xA0"},
        {"NUL is not white space", std::string("\0 ", 2), std::string("\0", 1), std::string("\0 ", 2),
         std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.trimmed) << c.desc;
        EXPECT_EQ(trim_start(c.text), c.start) << c.desc;
        EXPECT_EQ(trim_end(c.text), c.end) << c.desc;
        EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.desc;
    }
}

TEST(WhiteSpaceTest, SplitsOnRunsAndDropsEmptyPieces) {
    using Words = std::vector<std::string>;
    const struct {
        const char* desc;
        std::string text;
        Words words;
        std::string collapsed;
    } cases[] = {
        {"empty", "", {}, ""},
        {"only white space", " \t" + kNbsp, {}, ""},
        {"one word", "word", {"word"}, "word"},
        {"runs of mixed white space",
         "  the" + kIdeoSpace + "\t quick\n\nfox ",
         {"the", "quick", "fox"},
         "the quick fox"},
        {"no-break space splits", "a" + kNbsp + "b", {"a", "b"}, "a b"},
        {"zero-width space does not split", "a" + kZwsp + "b", {"a" + kZwsp + "b"}, "a" + kZwsp + "b"},
        {"punctuation stays", "Don\xE2\x80\x99t, stop!", {"Don\xE2\x80\x99t,", "stop!"}, "Don\xE2\x80\x99t, stop!"},
        {"ill-formed bytes stay in their word", "a\xFF b", {"a\xFF", "b"}, "a\xEF\xBF\xBD b"},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> views = split_white_space(c.text);
        EXPECT_EQ(Words(views.begin(), views.end()), c.words) << c.desc;
        EXPECT_EQ(collapse_white_space(c.text), c.collapsed) << c.desc;
    }
}

} // namespace
} // namespace omba::text
