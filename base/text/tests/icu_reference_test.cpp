// ICU, the reference implementation of the Unicode algorithms, judges every
// character of the code space and random mixed texts.

#include "base/text/case_mapping.h"
#include "base/text/chars.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace omba::text {
namespace {

std::string hex(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

std::string hex_bytes(std::string_view bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", b);
        out += buffer;
    }
    return out;
}

std::string icu_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string icu_lower(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return icu_utf8(u.toLower(icu::Locale::getRoot()));
}

std::string icu_upper(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return icu_utf8(u.toUpper(icu::Locale::getRoot()));
}

std::u32string icu_scalars(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::u32string out;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        out += static_cast<char32_t>(u.char32At(i));
    return out;
}

// Collects mismatches so that one failing run names many characters at once
// without drowning the log.
class Mismatches {
public:
    explicit Mismatches(const char* what) : m_what(what) {}
    ~Mismatches() { EXPECT_EQ(m_count, 0u) << m_what << ": " << m_count << " mismatches, first ones:\n" << m_report; }
    Mismatches(const Mismatches&) = delete;
    Mismatches& operator=(const Mismatches&) = delete;

    void add(const std::string& line) {
        if (++m_count <= 20)
            m_report += line + "\n";
    }

private:
    const char* m_what;   // what is compared, for the report
    size_t m_count = 0;   // mismatches so far
    std::string m_report; // the first mismatches, one a line
};

TEST(IcuReferenceTest, SimpleMappingsAndPropertiesOfEveryCodePoint) {
    Mismatches mismatches("simple mappings and properties");
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const char32_t ch = static_cast<char32_t>(c);
        if (simple_lower(ch) != static_cast<char32_t>(u_tolower(c)))
            mismatches.add(hex(ch) + " simple lower");
        if (simple_upper(ch) != static_cast<char32_t>(u_toupper(c)))
            mismatches.add(hex(ch) + " simple upper");
        if (is_cased(ch) != static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASED)))
            mismatches.add(hex(ch) + " Cased");
        if (is_case_ignorable(ch) != static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)))
            mismatches.add(hex(ch) + " Case_Ignorable");
        if (is_white_space(ch) != static_cast<bool>(u_isUWhiteSpace(c)))
            mismatches.add(hex(ch) + " White_Space");
    }
}

TEST(IcuReferenceTest, FullMappingsOfEveryScalarValue) {
    Mismatches mismatches("full mappings");
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar_value(c))
            continue;
        const std::string text = encode_utf8(c);
        if (to_lower(text) != icu_lower(text))
            mismatches.add(hex(c) + " lower: ours " + hex_bytes(to_lower(text)) + "ICU " + hex_bytes(icu_lower(text)));
        if (to_upper(text) != icu_upper(text))
            mismatches.add(hex(c) + " upper: ours " + hex_bytes(to_upper(text)) + "ICU " + hex_bytes(icu_upper(text)));
    }
}

// Every scalar value in every place that the Final_Sigma rule looks at: before
// the sigma (after a letter or alone), after it, and between it and a letter.
TEST(IcuReferenceTest, FinalSigmaWithEveryScalarValueAroundIt) {
    const std::string alpha = "\xCE\x91";
    const std::string sigma = "\xCE\xA3";
    Mismatches mismatches("final sigma contexts");
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_scalar_value(c))
            continue;
        const std::string x = encode_utf8(c);
        const std::string texts[] = {
            alpha + x + sigma,         // after the letter and c
            x + sigma,                 // c alone before
            alpha + sigma + x,         // c after
            alpha + sigma + x + alpha, // c between the sigma and a letter
        };
        for (const std::string& text : texts) {
            if (to_lower(text) != icu_lower(text))
                mismatches.add(hex(c) + " in " + hex_bytes(text) + ": ours " + hex_bytes(to_lower(text)) + "ICU " +
                               hex_bytes(icu_lower(text)));
        }
    }
}

TEST(IcuReferenceTest, TheWholeCodeSpaceAsLongTexts) {
    Mismatches mismatches("long texts");
    std::string chunk;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (is_scalar_value(c))
            append_utf8(chunk, c);
        if ((c & 0xFFF) != 0xFFF)
            continue;
        if (to_lower(chunk) != icu_lower(chunk))
            mismatches.add("lower of the block ending " + hex(c));
        if (to_upper(chunk) != icu_upper(chunk))
            mismatches.add("upper of the block ending " + hex(c));
        if (count_chars(chunk) != icu_scalars(chunk).size())
            mismatches.add("count of the block ending " + hex(c));
        chunk.clear();
    }
}

// Random texts built from pieces that interact: cased and caseless letters of
// several scripts, sigmas, case-ignorable marks, white space, any code point,
// and ill-formed byte sequences.
std::string random_text(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "A",
        "z",
        " ",
        ".",
        "'",
        ":",
        "1",
        "\t",
        "\xCE\xA3",
        "\xCE\xA3",
        "\xCF\x82",
        "\xCE\x91",
        "\xCE\xBF",
        "\xCC\x81",
        "\xCD\x85",
        "\xCA\xB0",
        "\xC2\xAD",
        "\xE2\x80\x8B",
        "\xC2\xA0",
        "\xE3\x80\x80",
        "\xE2\x80\xA8",
        "\xC2\x85",
        "\xC3\x9F",
        "\xC4\xB0",
        "\xEF\xAC\x83",
        "\xE1\x83\x90",
        "\xE1\xB2\x90",
        "\xE1\x8E\xA0",
        "\xEA\xAD\xB0",
        "\xF0\x90\x90\x80",
        "\xF0\x90\x90\xA8",
        "\xE6\x97\xA5",
        "\xF0\x9F\x98\x80",
        "\xFF",
        "\x80",
        "\xC3",
        "\xE2\x80",
        "\xF0\x90\x90",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\xF4\x90\x80\x80",
        "\xEF\xBB\xBF",
        "\xE1\xA0\x8E",
    };
    std::uniform_int_distribution<size_t> length(0, 24);
    std::uniform_int_distribution<size_t> pick(0, pieces.size());
    std::uniform_int_distribution<uint32_t> any(0, 0x10FFFF);
    std::string text;
    for (size_t n = length(random); n > 0; --n) {
        size_t i = pick(random);
        if (i < pieces.size())
            text += pieces[i];
        else
            append_utf8(text, static_cast<char32_t>(any(random)));
    }
    return text;
}

std::string reference_trim(std::string_view text) {
    std::u32string s = icu_scalars(text);
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(s[begin])))
        ++begin;
    while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(s[end - 1])))
        --end;
    return encode_utf8(std::u32string_view(s).substr(begin, end - begin));
}

std::string reference_collapse(std::string_view text) {
    std::string out;
    std::u32string word;
    for (char32_t c : icu_scalars(text) + U" ") {
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) {
            word += c;
            continue;
        }
        if (word.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += encode_utf8(word);
        word.clear();
    }
    return out;
}

TEST(IcuReferenceTest, RandomMixedTexts) {
    std::mt19937 random(20240611);
    Mismatches mismatches("random texts");
    for (int round = 0; round < 200000; ++round) {
        const std::string text = random_text(random);
        const std::string shown = hex_bytes(text);
        if (to_lower(text) != icu_lower(text))
            mismatches.add("lower " + shown);
        if (to_upper(text) != icu_upper(text))
            mismatches.add("upper " + shown);
        if (to_valid_utf8(text) != encode_utf8(icu_scalars(text)))
            mismatches.add("replacement " + shown);
        if (count_chars(text) != icu_scalars(text).size())
            mismatches.add("count " + shown);
        if (to_valid_utf8(trim(text)) != reference_trim(text))
            mismatches.add("trim " + shown);
        if (collapse_white_space(text) != reference_collapse(text))
            mismatches.add("split " + shown);
        const size_t limit = round % 13;
        const std::u32string scalars = icu_scalars(text);
        const std::string expected_cut = scalars.size() <= limit ? encode_utf8(scalars)
                                         : limit == 0
                                             ? std::string()
                                             : encode_utf8(scalars.substr(0, limit - 1)) + std::string(kEllipsis);
        if (cut_chars(text, limit) != expected_cut)
            mismatches.add("cut to " + std::to_string(limit) + " " + shown);
    }
}

TEST(IcuReferenceTest, ValidityAgreesWithIcu) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 8);
    Mismatches mismatches("validity");
    for (int round = 0; round < 200000; ++round) {
        std::string bytes;
        for (int n = length(random); n > 0; --n)
            bytes += static_cast<char>(byte(random));
        UErrorCode status = U_ZERO_ERROR;
        int32_t needed = 0;
        UChar buffer[32];
        u_strFromUTF8(buffer, 32, &needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        if (is_valid_utf8(bytes) != static_cast<bool>(U_SUCCESS(status)))
            mismatches.add(hex_bytes(bytes));
        if (to_valid_utf8(bytes) != encode_utf8(icu_scalars(bytes)))
            mismatches.add("replacement " + hex_bytes(bytes));
    }
}

TEST(IcuReferenceTest, TablesMatchTheUnicodeVersionOfIcu) {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    EXPECT_EQ(case_tables_unicode_version(), std::string_view(text));
}

} // namespace
} // namespace omba::text
