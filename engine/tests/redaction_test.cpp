#include "engine/redaction.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <thread>
#include <vector>

#include "engine/redaction_reference.h"

namespace omba::redaction {
namespace {

struct Case {
    const char* desc;
    std::string text;
    std::string redacted;
};

std::string repeat(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Both matchers must agree: the machine-code one and the interpreter that
// platforms without it (the browser build) use.
const Redactor kWithJit({10'000'000, true});
const Redactor kInterpreter({10'000'000, false});

void expect_redact(const Case& c) {
    EXPECT_EQ(redact(c.text), c.redacted) << c.desc;
    EXPECT_EQ(kInterpreter.redact(c.text), c.redacted) << c.desc << " (interpreter)";
}

TEST(Redaction, PasswordsAndTokens) {
    const Case cases[] = {
        {"keyword, colon, one word and further words", "Password: hunter2 and more", "Password: [redacted] and more"},
        {"equals sign gets one space", "pwd=abc123", "pwd= [redacted]"},
        {"value on a later line", "secret:\n\nvalue", "secret: [redacted]"},
        {"spaces before the separator stay", "token   :  abc def", "token   : [redacted] def"},
        {"a word that only begins with a keyword", "authorization: xyz", "authorization: xyz"},
        {"auth alone", "auth: xyz", "auth: [redacted]"},
        {"api-key", "api-key: k1", "api-key: [redacted]"},
        {"api_key", "api_key=k1", "api_key= [redacted]"},
        {"apikey", "apikey: k1", "apikey: [redacted]"},
        {"passwd", "PASSWD : x y", "PASSWD : [redacted] y"},
        {"nothing after the separator", "password:", "password:"},
        {"only white space after the separator", "password:   ", "password:   "},
        {"no separator", "my password is long", "my password is long"},
        {"bearer in any case", "bEaReR abcdefgh", "Bearer [redacted]"},
        {"bearer with a run of white space", "BEARER \t abcdefghij rest", "Bearer [redacted] rest"},
        {"bearer token too short", "Bearer abcdefg", "Bearer abcdefg"},
        {"authorization header", "Authorization: Bearer abcdefghijk", "Authorization: Bearer [redacted]"},
        {"password takes the word Bearer first", "token=Bearer abc123", "token= [redacted] abc123"},
        {"two secrets", "pwd=a, secret: b", "pwd= [redacted] secret: [redacted]"},
    };
    for (const Case& c : cases) {
        expect_redact(c);
        EXPECT_EQ(redact_passwords(c.text), c.redacted) << c.desc << " (stage 2 alone)";
    }
}

TEST(Redaction, PersonalData) {
    const Case cases[] = {
        {"ssn", "ssn 123-45-6789.", "ssn [ssn]."},
        {"ssn with a letter after it", "123-45-6789x", "123-45-6789x"},
        {"sixteen digits in groups, then a word", "4111 1111 1111 1111 card", "[card]card"},
        {"card with hyphens", "4111-1111-1111-1111", "[card]"},
        {"thirteen digits", "1234567890123", "[card]"},
        {"eleven digits", "12345678901", "[phone]"},
        {"ten digits", "1234567890", "1234567890"},
        {"ten digits with dots", "123.456.7890", "123.456.7890"},
        {"plus after a space stays", "call +1 (555) 123-4567", "call +[phone]"},
        {"plus at the start stays", "+1 (555) 123-4567", "+[phone]"},
        {"plus after a letter goes", "x+1 (555) 123-4567", "x[phone]"},
        {"address then exclamation mark", "mail a.b@example.com!", "mail [email]!"},
        {"address before its digits can be a phone", "12345678901@example.com", "[email]"},
        {"no match", "Nothing to see here.", "Nothing to see here."},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        expect_redact(c);
        EXPECT_EQ(redact_pii(c.text), c.redacted) << c.desc << " (stage 1 alone)";
    }
}

TEST(Redaction, LongSecrets) {
    const std::string run32(32, 'a');
    const std::string run31(31, 'a');
    const Case cases[] = {
        {"32 letters between spaces", "x " + run32 + " y", "x [redacted] y"},
        {"31 letters", "x " + run31 + " y", "x " + run31 + " y"},
        {"hyphenated identifier losing its last group to a phone", "123e4567-e89b-12d3-a456-426614174000",
         "123e4567-e89b-12d3-a456-[phone]"},
    };
    for (const Case& c : cases)
        expect_redact(c);
    EXPECT_EQ(redact_sensitive_patterns("x " + run32), "x [redacted]");
    EXPECT_EQ(redact_sensitive_patterns("123e4567-e89b-12d3-a456-426614174000"), "[redacted]");
}

TEST(Redaction, UnicodeMeaningOfTheClasses) {
    const std::string run32(32, 'a');
    const Case cases[] = {
        {"Arabic-Indic digits are digits", "\u0663\u0664\u0665-\u0666\u0667-\u0668\u0669\u0660\u0661", "[ssn]"},
        {"fullwidth digits are digits", "\uff11\uff12\uff13-\uff14\uff15-\uff16\uff17\uff18\uff19", "[ssn]"},
        {"Devanagari digits make a phone number", "\u0967\u0968\u0969\u096a\u096b\u096c\u096d\u096e\u096f\u0966\u0967",
         "[phone]"},
        {"Gujarati digits make a card number",
         "\u0ae7\u0ae8\u0ae9\u0aea\u0aeb\u0aec\u0aed\u0aee\u0aef\u0ae6\u0ae7\u0ae8\u0ae9", "[card]"},
        {"superscript digits are not digits", "\u00b9\u00b2\u00b3-\u2074\u2075-\u2076\u2077\u2078\u2079",
         "\u00b9\u00b2\u00b3-\u2074\u2075-\u2076\u2077\u2078\u2079"},
        {"a letter before the keyword is no boundary", "\u00e9auth: x", "\u00e9auth: x"},
        {"a letter after the keyword is no boundary", "auth\u00e9: x", "auth\u00e9: x"},
        {"a Greek letter before the digits", "\u03b1123-45-6789", "\u03b1123-45-6789"},
        {"a connector after the keyword is no boundary", "auth\u203f: x", "auth\u203f: x"},
        {"a combining mark continues the word", run32 + "\u0301", run32 + "\u0301"},
        {"a letter before a long run", "\u00fc" + run32, "\u00fc" + run32},
        {"a superscript after a long run is a boundary", run32 + "\u00b2", "[redacted]\u00b2"},
        {"ideographic space after the separator", "password:\u3000value", "password: [redacted]"},
        {"no-break space before the separator", "password\u00a0: value", "password\u00a0: [redacted]"},
        {"next line is white space", "bearer\u0085abcdefgh", "Bearer [redacted]"},
        {"Mongolian vowel separator is not white space", "Bearer\u180eabcdefghij", "Bearer\u180eabcdefghij"},
        {"Mongolian vowel separator can be the value", "password:\u180e", "password: [redacted]"},
        {"long s folds to s", "\u017fecret: x", "\u017fecret: [redacted]"},
        {"Kelvin sign folds to k", "api_\u212aey: x", "api_\u212aey: [redacted]"},
        {"non-ASCII value", "token: \u5bc6\u7801 rest", "token: [redacted] rest"},
        {"a letter right before bearer", "xbearer abcdefgh", "xbearer abcdefgh"},
        {"an accented letter right before bearer", "\u00e9bearer abcdefgh", "\u00e9bearer abcdefgh"},
        {"a letter right after a phone number", "12345678901\u00e9", "12345678901\u00e9"},
        {"a letter right before a card number", "\u00e94111111111111", "\u00e94111111111111"},
        {"a digit of another script right after an ssn", "123-45-6789\u0661", "123-45-6789\u0661"},
    };
    for (const Case& c : cases)
        expect_redact(c);
}

TEST(Redaction, IllFormedInputComesBackWellFormed) {
    EXPECT_EQ(redact("password: \xff\xfe"), "password: [redacted]");
    EXPECT_EQ(redact("abc\xff"), "abc\ufffd");
    EXPECT_EQ(redact("\xc3"), "\ufffd");
}

TEST(Redaction, AdversarialMegabytesStayCorrect) {
    constexpr size_t kMiB = 1 << 20;
    const std::string dashes = repeat("a-", kMiB / 2);
    const std::string digits(kMiB, '7');
    const std::string spaced = repeat("1 ", kMiB / 2);
    const std::string spaced_expected = repeat("[card]", (kMiB / 2) / 19) + "1 1 ";
    const std::string at_end = repeat("a-", kMiB / 2 - 1) + "a@.";
    const std::string ats = repeat("a@", kMiB / 2);
    const std::string keywords = repeat("password ", kMiB / 9);
    const std::string bearer_dashes = "Bearer " + std::string(kMiB, '-');
    const std::string spaces_after = "password:" + std::string(kMiB, ' ');
    const Case cases[] = {
        {"a-a-a- run", dashes, "[redacted]-"},
        {"one long digit run", digits, "[redacted]"},
        {"digits and spaces", spaced, spaced_expected},
        {"a long local part before a bare @", at_end, "[redacted]@."},
        {"@ after every letter", ats, ats},
        {"keywords without separators", keywords, keywords},
        {"bearer and dashes", bearer_dashes, bearer_dashes},
        {"separator and white space only", spaces_after, spaces_after},
        {"a megabyte value", "password: " + std::string(kMiB, 'x') + " end", "password: [redacted] end"},
        {"a megabyte bearer token", "Bearer " + std::string(kMiB, 'b'), "Bearer [redacted]"},
        {"a megabyte local part", std::string(kMiB, 'l') + "@example.com", "[email]"},
        {"a megabyte domain", "a@" + std::string(kMiB, 'd') + ".com", "[email]"},
        {"a megabyte of dots after @", "a@" + std::string(kMiB, '.'), "a@" + std::string(kMiB, '.')},
        {"word boundaries only near the start of a dash run", repeat("a-", 16) + std::string(kMiB, '-') + " ",
         repeat("a-", 16) + std::string(kMiB, '-') + " "},
        {"the same run before a letter of another script", repeat("a-", 16) + std::string(kMiB, '-') + "\u00e9",
         "[redacted]\u00e9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kWithJit.redact(c.text), c.redacted) << c.desc;
        EXPECT_EQ(kInterpreter.redact(c.text), c.redacted) << c.desc << " (interpreter)";
    }
}

/// Text made of the pieces the patterns care about, in any order.
std::string random_text(uint64_t& state) {
    static const char* const pieces[] = {
        "a",          "Z",
        "7",          "0",
        "-",          " ",
        "\n",         ".",
        "@",          "+",
        "(",          ")",
        ":",          "=",
        "_",          "%",
        "\u00e9",     "\u0663",
        "\uff11",     "\u00b2",
        "\u0301",     "\u203f",
        "\u3000",     "\u180e",
        "\u017f",     "\u212a",
        "password",   "Bearer ",
        "api_key",    "auth",
        "tok",        "ssn",
        "123",        "4567",
        "com",        "xyz",
        "\U0001d7ce", "aaaaaaaaaaaaaaaa",
    };
    constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    };
    std::string out;
    const uint32_t count = next() % 40;
    for (uint32_t i = 0; i < count; ++i)
        out += pieces[next() % kPieces];
    return out;
}

// The anchored search gives what a search of the whole text gives, for each
// stage and both matchers.
TEST(Redaction, AgreesWithTheWholeTextSearch) {
    uint64_t state = 2024;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = random_text(state);
        for (bool jit : {true, false}) {
            const MatchOptions options{10'000'000, jit};
            const Redactor redactor(options);
            ASSERT_EQ(redactor.redact(text), reference::redact(text, options)) << text << " jit " << jit;
            ASSERT_EQ(redactor.redact_pii(text), reference::redact_pii(text, options)) << text << " jit " << jit;
            ASSERT_EQ(redactor.redact_passwords(text), reference::redact_passwords(text, options))
                << text << " jit " << jit;
            ASSERT_EQ(redactor.redact_sensitive_patterns(text), reference::redact_sensitive_patterns(text, options))
                << text << " jit " << jit;
        }
    }
}

TEST(Redaction, EngineFailureRedactsTheWholeText) {
    const std::string text = "mail me at someone@example.com or call 12345678901";
    for (bool jit : {true, false}) {
        const Redactor starved({1, jit});
        EXPECT_EQ(starved.redact(text), "[redacted]") << "jit " << jit;
        EXPECT_EQ(starved.redact_pii(text), "[redacted]") << "jit " << jit;
        EXPECT_EQ(starved.redact_passwords("password: x"), "[redacted]") << "jit " << jit;
        EXPECT_EQ(starved.redact_sensitive_patterns(std::string(40, 'k')), "[redacted]") << "jit " << jit;
    }
}

TEST(Redaction, ManyThreadsAtOnce) {
    const std::string text = "mail a@b.cc, pwd=x, Bearer abcdefghij, 4111 1111 1111 1111 ok";
    const std::string expected = "mail [email], pwd= [redacted] Bearer [redacted], [card]ok";
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, &text, t] {
            for (int i = 0; i < 200; ++i)
                seen[t] = redact(text);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& s : seen)
        EXPECT_EQ(s, expected);
}

TEST(Redaction, ReturnsACopyWhenNothingMatches) {
    const std::string text = "plain words";
    const std::string out = redact(text);
    EXPECT_EQ(out, text);
    EXPECT_NE(out.data(), text.data());
}

} // namespace
} // namespace omba::redaction
