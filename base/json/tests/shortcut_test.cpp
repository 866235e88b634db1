// The reader and the writers take shortcuts for the common cases (well-formed
// escapes, short plain texts, texts quoted in place, members sorted by
// position). Each is held here against the plain form it stands
// for, on the inputs where a shortcut could go wrong: every escape and
// control character, \u0000, lone and paired surrogates, bytes that are not
// UTF-8, texts that end inside an escape, and lengths around the block and
// buffer edges of the scans.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/text/utf8.h"

namespace omba::json {
namespace {

struct Decoded {
    bool ok = false;
    std::string text; // the decoded string, or the error text
    size_t index = 0; // where the reader stopped

    bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Decoded& d) {
    return out << (d.ok ? "ok " : "error ") << testing::PrintToString(d.text) << " at " << d.index;
}

// Reads the string that `document` opens, with or without the shortcut.
Decoded decode(std::string_view document, bool plain) {
    TextReader reader(document);
    reader.eat(); // the opening quote
    std::string out;
    Status status = plain ? internal::parse_string_plain(reader, out) : reader.parse_string(out);
    Decoded d;
    d.ok = status.ok();
    d.text = status.ok() ? out : status.error().message;
    d.index = reader.index();
    return d;
}

void expect_same_decoding(const std::string& body, const std::string& desc) {
    // Closed, and cut off where the text ends (no closing quote).
    for (const std::string& document : {"\"" + body + "\"", "\"" + body, "\"" + body + "\"\n, 1"}) {
        EXPECT_EQ(decode(document, false), decode(document, true)) << desc << ": " << testing::PrintToString(document);
    }
}

TEST(ReaderShortcut, EscapesDecodeAsThePlainReaderDecodesThem) {
    struct Case {
        const char* desc;
        std::string body;
    } cases[] = {
        {"two-character escapes", R"(\"\\\/\b\f\n\r\t)"},
        {"escape of nul", R"(a\u0000b)"},
        {"escapes of controls", R"(\u0001\u001f\u001F\u007f)"},
        {"one, two and three UTF-8 bytes", R"(\u0041\u00e9\u07ff\u0800\uffff)"},
        {"surrogate pair", R"(\ud83d\ude00)"},
        {"highest pair", R"(\udbff\udfff)"},
        {"lowest pair", R"(\ud800\udc00)"},
        {"lone leading surrogate then text", R"(\ud800x)"},
        {"lone leading surrogate at the end", R"(\ud800)"},
        {"leading surrogate then a letter", R"(\ud800\u0041)"},
        {"two leading surrogates", R"(\ud800\ud800)"},
        {"leading surrogate then a character above the trailing ones", R"(\ud800\ue000)"},
        {"lone trailing surrogate", R"(\udc00)"},
        {"trailing then leading", R"(\udfff\ud800)"},
        {"leading then an escape of another letter", R"(\ud800\n)"},
        {"pair with a bad hex digit", R"(\ud800\udc0g)"},
        {"pair cut short", R"(\ud800\udc0)"},
        {"pair cut after the backslash", R"(\ud800\)"},
        {"pair cut after the u", R"(\ud800\u)"},
        {"bad hex digit", R"(\u12g4)"},
        {"hex escape cut short", R"(\u12)"},
        {"backslash at the end", "abc\\"},
        {"unknown escape", R"(\x41)"},
        {"escaped apostrophe", R"(\')"},
        {"upper-case U", R"(\U0041)"},
        {"invalid UTF-8 beside an escape", "\xff\\n"},
        {"truncated UTF-8 before an escape", "caf\xc3\\u00e9"},
        {"valid UTF-8 between escapes", "\\t\xc3\xa9\\t\xf0\x9f\x98\x80\\u00e9"},
        {"raw control after an escape", "\\n\x01"},
        {"raw tab", "a\tb"},
    };
    for (const Case& c : cases)
        expect_same_decoding(c.body, c.desc);
}

TEST(ReaderShortcut, EveryHexEscapeAloneAroundASurrogate) {
    constexpr char kHexDigits[] = "0123456789abcdef";
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        std::string escape = "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            escape += kHexDigits[(n >> shift) & 0xF];
        expect_same_decoding(escape, "alone " + escape);
        expect_same_decoding(escape + "\\udc01", "before a trailing surrogate " + escape);
        expect_same_decoding("\\ud83d" + escape, "after a leading surrogate " + escape);
        if (HasFailure())
            return;
    }
}

TEST(ReaderShortcut, EveryByteRawAndAfterAnEscape) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        expect_same_decoding(byte, "raw byte " + std::to_string(b));
        expect_same_decoding("\\" + byte, "after a backslash " + std::to_string(b));
        expect_same_decoding("\\n" + byte + "tail", "after an escape " + std::to_string(b));
    }
}

TEST(ReaderShortcut, EscapesAtTheEdgesOfTheScannedBlocks) {
    const char* escapes[] = {"\\n", "\\u00e9", "\\ud83d\\ude00", "\\ud800", "\\u12", "\\", "\x01", "\xff"};
    for (size_t before = 0; before <= 40; ++before) {
        for (const char* escape : escapes) {
            for (size_t after : {0, 1, 7, 15, 16, 17}) {
                const std::string body = std::string(before, 'a') + escape + std::string(after, 'b');
                expect_same_decoding(body, "at " + std::to_string(before) + " then " + std::to_string(after));
            }
        }
    }
}

// A string with escapes is decoded in pieces of a few hundred bytes: texts
// that cross a piece's end with a run, inside an escape's bytes, or with a
// failing escape just past it, and runs longer than a piece.
TEST(ReaderShortcut, LongTextsWithEscapesAcrossTheDecodingPieces) {
    const char* escapes[] = {"\\n", "\\u00e9", "\\u65e5", "\\ud83d\\ude00", "\\ud800", "\\q", "\x01"};
    for (size_t before : {0, 1, 100, 495, 500, 508, 509, 510, 511, 512, 513, 520, 1000, 1021, 1024, 1500, 3000}) {
        for (const char* escape : escapes) {
            for (size_t after : {0, 3, 16, 511, 512, 513, 2000}) {
                const std::string body = "\\t" + std::string(before, 'a') + escape + std::string(after, 'b');
                expect_same_decoding(body, "at " + std::to_string(before) + " then " + std::to_string(after));
                // The same between many escapes, which fill the pieces unevenly.
                std::string dense;
                while (dense.size() < before)
                    dense += "x\\u00e9\\\"";
                expect_same_decoding(dense + escape + std::string(after, 'b'),
                                     "among escapes, at " + std::to_string(before) + " then " + std::to_string(after));
            }
        }
        if (HasFailure())
            return;
    }
}

// The plain quoting the writer's shortcuts stand for: the text made UTF-8,
// then byte by byte.
std::string plain_quoted(std::string_view raw) {
    const std::string s = text::to_valid_utf8(raw);
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void expect_plain_quoting(const std::string& s, const std::string& desc) {
    std::string out;
    append_quoted(out, s);
    EXPECT_EQ(out, plain_quoted(s)) << desc << ": " << testing::PrintToString(s);
    if (s.empty())
        return;
    // As a key of an object, after another member (a comma before it) and
    // first (none), as the canonical writer joins them.
    Object object;
    object.set(s, Value(1));
    object.set("", Value(2));
    EXPECT_EQ(canonical(Value(object), NullMembers::Keep), "{\"\":2," + plain_quoted(s) + ":1}") << desc;
}

TEST(WriterShortcut, TextsQuoteAsThePlainQuotingDoes) {
    struct Case {
        const char* desc;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one letter", "a"},
        {"quote", "\""},
        {"nul", std::string(1, '\0')},
        {"sixteen plain", "0123456789abcdef"},
        {"seventeen plain", "0123456789abcdefg"},
        {"sixteen with a quote last", "0123456789abcde\""},
        {"sixteen with a control first", "\x01"
                                         "123456789abcdef"},
        {"valid UTF-8, short", "caf\xc3\xa9"},
        {"emoji, short", "\xf0\x9f\x98\x80"},
        {"invalid UTF-8, short", "a\xff"},
        {"truncated UTF-8 at the end, short", "ab\xe2\x82"},
        {"invalid UTF-8 with an escape", "\"\xfe\n"},
        {"solidus and DEL stay", "/\x7f"},
    };
    for (const Case& c : cases)
        expect_plain_quoting(c.text, c.desc);
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        expect_plain_quoting(byte, "byte " + std::to_string(b));
        expect_plain_quoting("abc" + byte + "defghijklmnop", "byte inside sixteen " + std::to_string(b));
    }
}

TEST(WriterShortcut, EscapesAndBadBytesAtEveryPositionAndLength) {
    // Lengths around the short form (16), the scan blocks, and the longest
    // text quoted in place (600).
    const size_t lengths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 599, 600, 601, 700};
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\xff", "\xc3", "\xc3\xa9"};
    for (size_t length : lengths) {
        for (const std::string& special : specials) {
            for (size_t at : {size_t{0}, length / 2, length - 1}) {
                std::string text(length, 'x');
                text.replace(at, 1, special);
                expect_plain_quoting(text, "length " + std::to_string(length) + " at " + std::to_string(at));
            }
        }
        // Every byte an escape: the longest form of its length.
        expect_plain_quoting(std::string(length, '\x01'), "all controls, length " + std::to_string(length));
    }
}

// Objects are sorted by members' positions, by insertion below 25 members
// and by a stable sort above, with positions on the stack up to 64: each
// must keep byte order and the later of equal keys.
TEST(ReaderShortcut, MembersSortAsAMapWhereTheLaterKeyWins) {
    std::mt19937 rng(31);
    const char* keys[] = {"a", "b", "ab", "B", "\xc3\xa9", "", "a\x01", "zz", "aa", "ba"};
    for (size_t count : {0, 1, 2, 3, 23, 24, 25, 26, 63, 64, 65, 66, 200}) {
        for (int trial = 0; trial < 4; ++trial) {
            std::map<std::string, uint64_t> expected;
            std::string text = "{";
            for (size_t i = 0; i < count; ++i) {
                // Few distinct keys in the first trials (many repeats), many later.
                std::string key = keys[rng() % std::size(keys)];
                if (trial >= 2)
                    key += std::to_string(rng() % (count + 1));
                expected[key] = i;
                if (i > 0)
                    text += ",";
                text += write_compact(Value(key)) + ":" + std::to_string(i);
            }
            text += "}";
            const Value value = must(parse(text));
            std::vector<std::pair<std::string, uint64_t>> got;
            for (const auto& [key, member] : value.as_object())
                got.emplace_back(key, member.as_unsigned());
            EXPECT_EQ(got, (std::vector<std::pair<std::string, uint64_t>>(expected.begin(), expected.end())))
                << count << " members, trial " << trial << ": " << text;
            // Written order keeps every member as it came.
            EXPECT_EQ(must(parse_content(text)).as_object().size(), count) << count;
        }
    }
}

} // namespace
} // namespace omba::json
