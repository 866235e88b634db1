#include "access/sentence.h"

#include <gtest/gtest.h>

namespace omba::access {
namespace {

TEST(Sentence, NormalForm) {
    const struct {
        const char* desc;
        std::string text;
        const char* normal;
    } cases[] = {
        {"case, commas, spacing", "  I choose,   Freely!  ", "i choose freely"},
        {"only ASCII letters are lower-cased", "ÄBC déf", "Äbc déf"},
        {"only removed marks", "?!. ,", ""},
        {"empty", "", ""},
        {"the eight marks", "a!b\"c'd,e.f:g;h?i", "abcdefghi"},
        {"other punctuation stays", "well-known \u2014 it\u2019s \u201cso\u201d (yes) #1",
         "well-known \u2014 it\u2019s \u201cso\u201d (yes) #1"},
        {"every white space separates",
         "a\tb\nc\vd\fe\rf\u0085g\u00a0h\u1680i\u2000j\u200ak\u2028l\u2029m\u202fn\u205fo\u3000p",
         "a b c d e f g h i j k l m n o p"},
        {"zero-width space is no white space", "a\u200bb", "a\u200bb"},
        {"marks between words leave one space", "yes . no", "yes no"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_sentence(c.text), c.normal) << c.desc;
}

TEST(Sentence, WordCounts) {
    const struct {
        const char* desc;
        std::string text;
        size_t words;
    } cases[] = {
        {"empty", "", 0},
        {"only marks and spaces", "?!. ,", 2},
        {"two spaces, tab, no-break space", "one  two\tthree\u00a0four", 4},
        {"leading and trailing", "  one  ", 1},
        {"ideographic space", "\u4e00\u3000\u4e8c", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sentence_word_count(c.text), c.words) << c.desc;
    EXPECT_EQ(sentence_word_count(normalize_sentence("?!. ,")), 0u);
}

TEST(Sentence, DisplayWords) {
    EXPECT_EQ(sentence_display_words("Hello , world !"), (std::vector<std::string>{"Hello", "world"}));
    EXPECT_EQ(sentence_display_words("I  choose, Freely!"), (std::vector<std::string>{"I", "choose,", "Freely!"}));
    EXPECT_TRUE(sentence_display_words("").empty());
    EXPECT_TRUE(sentence_display_words(" ?! ").empty());
}

} // namespace
} // namespace omba::access
