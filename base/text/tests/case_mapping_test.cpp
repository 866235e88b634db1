#include "base/text/case_mapping.h"

#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace omba::text {
namespace {

struct MappingCase {
    const char* desc;
    std::string text;
    std::string expected;
};

TEST(CaseMappingTest, LowerCasesWithTheFullMapping) {
    const MappingCase cases[] = {
        {"empty", "", ""},
        {"ASCII", "HeLLo, World 42!", "hello, world 42!"},
        {"URL", "HTTPS://Example.COM/Path?Q=1", "https://example.com/path?q=1"},
        {"Latin-1",
         "\xC3\x84PFEL \xC3\x96L \xC3\x9C"
         "BER",
         "\xC3\xA4pfel \xC3\xB6l \xC3\xBC"
         "ber"},
        {"sharp s stays",
         "STRA\xC3\x9F"
         "E",
         "stra\xC3\x9F"
         "e"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        {"dotted capital I becomes i and combining dot", "\xC4\xB0", "i\xCC\x87"},
        {"dotted capital I in a word", "\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
        {"dotless small i stays", "\xC4\xB1", "\xC4\xB1"},
        {"plain I is not Turkish", "I", "i"},
        {"Cyrillic", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
         "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
        {"Georgian Mtavruli to Mkhedruli", "\xE1\xB2\x90\xE1\xB2\x91", "\xE1\x83\x90\xE1\x83\x91"},
        {"Georgian Asomtavruli", "\xE1\x82\xA0", "\xE2\xB4\x80"},
        {"Cherokee capital to small", "\xE1\x8E\xA0\xE1\x8F\xB5", "\xEA\xAD\xB0\xE1\x8F\xBD"},
        {"Deseret", "\xF0\x90\x90\x80\xF0\x90\x90\xA7", "\xF0\x90\x90\xA8\xF0\x90\x91\x8F"},
        {"Adlam", "\xF0\x9E\xA4\x80", "\xF0\x9E\xA4\xA2"},
        {"title-case digraph", "\xC7\x85", "\xC7\x86"},
        {"Kelvin sign", "\xE2\x84\xAA", "k"},
        {"Ohm sign", "\xE2\x84\xA6", "\xCF\x89"},
        {"growing in bytes: U+023A", "\xC8\xBA", "\xE2\xB1\xA5"},
        {"Greek word ending in sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"sigma alone", "\xCE\xA3", "\xCF\x83"},
        {"sigma inside a word", "\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},
        {"sigma before a full stop", "\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
        {"sigma before a space and a word", "\xCE\x91\xCE\xA3 \xCE\x91", "\xCE\xB1\xCF\x82 \xCE\xB1"},
        {"sigma before a digit",
         "\xCE\x91\xCE\xA3"
         "1",
         "\xCE\xB1\xCF\x82"
         "1"},
        {"sigma at the start of a word", " \xCE\xA3\xCE\x91", " \xCF\x83\xCE\xB1"},
        {"sigma after a case-ignorable apostrophe", "\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
        {"sigma after a combining accent", "\xCE\x91\xCC\x81\xCE\xA3", "\xCE\xB1\xCC\x81\xCF\x82"},
        {"sigma before ignorable then letter", "\xCE\x91\xCE\xA3\xCC\x81\xCE\x91", "\xCE\xB1\xCF\x83\xCC\x81\xCE\xB1"},
        {"sigma before ignorable at the end", "\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},
        {"only ignorables before the sigma", "'\xCE\xA3", "'\xCF\x83"},
        {"sigma after a Latin letter", "A\xCE\xA3", "a\xCF\x82"},
        {"two sigmas", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},
        {"sigma after a long ASCII word", "abcdefghijklmnopq\xCE\xA3", "abcdefghijklmnopq\xCF\x82"},
        {"sigma after a word and an ASCII full stop", "ab.\xCE\xA3", "ab.\xCF\x82"},
        {"sigma after a space", "ab \xCE\xA3", "ab \xCF\x83"},
        {"ill-formed byte breaks the word", "\xCE\x91\xFF\xCE\xA3", "\xCE\xB1\xEF\xBF\xBD\xCF\x83"},
        {"ill-formed bytes become U+FFFD",
         "A\xC0\xAF"
         "B",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
    };
    for (const MappingCase& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.expected) << c.desc;
    }
}

TEST(CaseMappingTest, UpperCasesWithTheFullMapping) {
    const MappingCase cases[] = {
        {"empty", "", ""},
        {"ASCII", "hello, World 42!", "HELLO, WORLD 42!"},
        {"sharp s becomes SS",
         "stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"ffi ligature", "\xEF\xAC\x83", "FFI"},
        {"st ligature", "\xEF\xAC\x86", "ST"},
        {"Armenian ligature", "\xD6\x87", "\xD4\xB5\xD5\x92"},
        {"n preceded by apostrophe", "\xC5\x89", "\xCA\xBCN"},
        {"dotless i", "\xC4\xB1", "I"},
        {"i is not Turkish", "i", "I"},
        {"Greek with ypogegrammeni", "\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},
        {"Greek accents stay in the root locale", "\xCE\xAC", "\xCE\x86"},
        {"final sigma", "\xCF\x82", "\xCE\xA3"},
        {"Georgian Mkhedruli to Mtavruli", "\xE1\x83\x90\xE1\x83\x91", "\xE1\xB2\x90\xE1\xB2\x91"},
        {"Cherokee small to capital", "\xEA\xAD\xB0", "\xE1\x8E\xA0"},
        {"Deseret", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},
        {"title-case digraph", "\xC7\x85", "\xC7\x84"},
        {"micro sign", "\xC2\xB5", "\xCE\x9C"},
        {"y with diaeresis leaves Latin-1", "\xC3\xBF", "\xC5\xB8"},
        {"ill-formed bytes become U+FFFD", "a\xFF", "A\xEF\xBF\xBD"},
    };
    for (const MappingCase& c : cases) {
        EXPECT_EQ(to_upper(c.text), c.expected) << c.desc;
    }
}

TEST(CaseMappingTest, AsciiLowerChangesOnlyAToZ) {
    EXPECT_EQ(to_ascii_lower("FIRM Strict"), "firm strict");
    EXPECT_EQ(to_ascii_lower("\xC3\x84PFEL"), "\xC3\x84pfel");
    EXPECT_EQ(to_ascii_lower("\xC4\xB0I"), "\xC4\xB0i");
    EXPECT_EQ(to_ascii_lower("@[`{"), "@[`{");
    EXPECT_EQ(to_ascii_lower("\xFF"
                             "A"),
              "\xFF"
              "a");
    EXPECT_EQ(to_ascii_lower('Q'), 'q');
    EXPECT_EQ(to_ascii_lower('z'), 'z');
    EXPECT_EQ(to_ascii_lower('\xC3'), '\xC3');
}

// ASCII goes through a path that changes eight bytes at a time; every ASCII
// byte at every position of such a word must come out as one byte alone does.
TEST(CaseMappingTest, AsciiRunsAtEveryOffset) {
    std::string all;
    for (int c = 0; c < 0x80; ++c)
        all += static_cast<char>(c);
    for (size_t offset = 0; offset < 16; ++offset) {
        const std::string text = std::string(offset, '.') + all + all;
        std::string lower;
        std::string upper;
        for (char c : text) {
            lower += to_ascii_lower(c);
            upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        EXPECT_EQ(to_lower(text), lower) << "offset " << offset;
        EXPECT_EQ(to_upper(text), upper) << "offset " << offset;
        EXPECT_EQ(to_lower("\xC3\xA4" + text), "\xC3\xA4" + lower) << "after a letter, offset " << offset;
    }
}

TEST(CaseMappingTest, UpperFirstChangesOnlyTheFirstCharacter) {
    const MappingCase cases[] = {
        {"empty", "", ""},
        {"ASCII", "hello World", "Hello World"},
        {"already capital", "Hello", "Hello"},
        {"sharp s grows",
         "\xC3\x9F"
         "e",
         "SSe"},
        {"ligature grows", "\xEF\xAC\x83x", "FFIx"},
        {"multi-byte first letter", "\xC3\xA4pfel", "\xC3\x84pfel"},
        {"rest keeps its case", "aBC \xC3\xA4", "ABC \xC3\xA4"},
        {"non-letter first", "1abc", "1abc"},
    };
    for (const MappingCase& c : cases)
        EXPECT_EQ(upper_first(c.text), c.expected) << c.desc;
}

TEST(CaseMappingTest, IncludesIgnoresLetterCaseByFullLowerCasing) {
    const struct {
        const char* desc;
        std::string haystack;
        std::string needle;
        bool included;
    } cases[] = {
        {"capital needle in lower-case URL", "https://example.com/video", "EXAMPLE", true},
        {"inside a longer word", "superexamples", "Example", true},
        {"umlaut needle", "ein \xC3\xA4pfelbaum", "\xC3\x84PFEL", true},
        {"no case folding: sharp s", "STRASSE",
         "stra\xC3\x9F"
         "e",
         false},
        {"sharp s on both sides",
         "STRA\xC3\x9F"
         "E",
         "stra\xC3\x9F"
         "e",
         true},
        {"empty needle in empty haystack", "", "", true},
        {"empty needle", "abc", "", true},
        {"missing", "abc", "d", false},
        {"needle longer than haystack", "ab", "abc", false},
        {"dotted capital I matches i and dot", "\xC4\xB0stanbul", "i\xCC\x87stan", true},
        {"plain i does not match dotted capital I's dot", "\xC4\xB0", "i\xCC\x87", true},
        {"no accent removal", "cafe", "CAF\xC3\x89", false},
        {"final sigma differs from medial", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCF\x83", false},
        {"word sigma matches word", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCE\xA3", true},
        {"Cherokee either case", "\xEA\xAD\xB0\xEA\xAD\xB1", "\xE1\x8E\xA1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(includes_ci(c.haystack, c.needle), c.included) << c.desc;
}

TEST(CaseMappingTest, AnswersAreAlwaysWellFormed) {
    const std::string inputs[] = {"\xFF\xFE", "\xE2\x80", "a\xED\xA0\x80z", "\xF4\x90\x80\x80", "\xCE\xA3\xC3"};
    for (const std::string& input : inputs) {
        EXPECT_TRUE(is_valid_utf8(to_lower(input))) << input;
        EXPECT_TRUE(is_valid_utf8(to_upper(input))) << input;
        EXPECT_TRUE(is_valid_utf8(upper_first(input))) << input;
    }
}

TEST(CaseMappingTest, SimpleMappingsAndProperties) {
    EXPECT_EQ(simple_lower(U'A'), U'a');
    EXPECT_EQ(simple_upper(U'a'), U'A');
    EXPECT_EQ(simple_lower(0x130), U'i');
    EXPECT_EQ(simple_upper(0xDF), 0xDFu);
    EXPECT_EQ(simple_upper(0x1F80), 0x1F88u);
    EXPECT_EQ(simple_lower(0x110000), 0x110000u);
    EXPECT_EQ(simple_lower(0xD800), 0xD800u);
    EXPECT_TRUE(is_cased(U'a'));
    EXPECT_FALSE(is_cased(U'1'));
    EXPECT_TRUE(is_case_ignorable(U'\''));
    EXPECT_TRUE(is_case_ignorable(0x0301));
    EXPECT_FALSE(is_case_ignorable(U'a'));
    EXPECT_FALSE(is_cased(0x110000));
}

} // namespace
} // namespace omba::text
