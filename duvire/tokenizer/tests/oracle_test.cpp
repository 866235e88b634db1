// The tokenizer against an independent one: the `tokenizers` package (run by
// node from tests/oracle) trains byte-level BPE tokenizers (and writes a few
// plain BPE ones for the unknown-character rules), writes their
// tokenizer.json files and encodes a table of texts, fixed and random; we
// read the same files and must give the same ids, the same offsets (the
// package counts code points, we count bytes) and the same decoded texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "base/testing/process.h"
#include "duvire/tokenizer/tokenizer.h"

namespace omba::tokenizer {
namespace {

struct OracleRow {
    std::vector<uint32_t> ids;
    std::vector<std::pair<uint32_t, uint32_t>> offsets;
    std::string decoded;
};
struct OracleVariant {
    std::string name;
    std::string file;
    std::vector<OracleRow> rows;
};
struct OracleAnswer {
    std::vector<OracleVariant> variants;
};

} // namespace
} // namespace omba::tokenizer

namespace omba::json {
template <> struct Record<tokenizer::OracleRow> {
    using T = tokenizer::OracleRow;
    static constexpr std::string_view name = "OracleRow";
    static constexpr auto members =
        json::members(required("ids", &T::ids), required("offsets", &T::offsets), required("decoded", &T::decoded));
};
template <> struct Record<tokenizer::OracleVariant> {
    using T = tokenizer::OracleVariant;
    static constexpr std::string_view name = "OracleVariant";
    static constexpr auto members =
        json::members(required("name", &T::name), required("file", &T::file), required("rows", &T::rows));
};
template <> struct Record<tokenizer::OracleAnswer> {
    using T = tokenizer::OracleAnswer;
    static constexpr std::string_view name = "OracleAnswer";
    static constexpr auto members = json::members(required("variants", &T::variants));
};
} // namespace omba::json

namespace omba::tokenizer {
namespace {

const std::filesystem::path kOracleDir = std::filesystem::path(OMBA_SOURCE_DIR) / "duvire/tokenizer/tests/oracle";

struct TextRow {
    const char* desc;
    std::string text;
};

std::string long_page() {
    std::string page;
    const char* parts[] = {
        "Breaking news: the city council met today to discuss the new park.  ",
        "東京の天気は晴れです。",
        " Prices rose 3.5% in 2026 — see <table> and <a href=\"x\">links</a>.\n",
        "Cafe\u0301 owners said \"it's fine\" 😀👍🏽\t\t",
        "Привет, мир! مرحبا ",
        "<|im_start|> inside a page is still the marker\n\n\n",
    };
    for (int i = 0; page.size() < 2600; ++i)
        page += parts[i % std::size(parts)];
    return page;
}

std::vector<TextRow> text_rows() {
    return {
        {"chat markers", "<|im_start|>user\nHello there<|im_end|>\n<|im_start|>assistant\n"},
        {"markers glued to words and to each other", "x<|im_end|>y<|im_start|><|im_start|><|endoftext|>z"},
        {"a marker cut short is text", "<|im_start|im_start|> <|im_end"},
        {"NFD input under an NFC normalizer", "Cafe\u0301 re\u0301sume\u0301 Zoe\u0308 A\u030angstro\u0308m"},
        {"precomposed input", "Café résumé Zoë Ångström"},
        {"emoji, modifiers and joiners", "I love 😀 and 👍🏽 and 👨‍👩‍👧 and ❤️ ✨🎉"},
        {"CJK", "東京は日本の首都です。北京欢迎你。"},
        {"Hangul, composed and as jamo", "한국어 \u1112\u1161\u11ab"},
        {"angle brackets and their stand-ins", "<b>bold</b> a < b > c <|not_a_marker|> ‹x› «y» -> =>"},
        {"runs of blanks", "a  b   c \t\t d\n\n\n  e     "},
        {"only blanks", "     "},
        {"line ends of every kind", "one\r\ntwo\rthree\nfour\u2028five"},
        {"the empty text", ""},
        {"contractions", "It's what we've seen: they'll say I'M fine"},
        {"digits and dates", "Call 555-1234 on 2026-12-19 at 3.14159"},
        {"right-to-left and Indic scripts", "مرحبا بالعالم שלום עולם नमस्ते दुनिया"},
        {"stacked combining marks", "Z\u0324\u0354\u0367\u0311\u0313a\u0308\u0356\u032d\u0308\u0307"},
        {"compatibility characters", "ﬁx ﬂow ① ｆｕｌｌ ㍿ x² ½"},
        {"controls", std::string("nul\0here \x01\x7f end", sizeof "nul\0here \x01\x7f end" - 1)},
        {"added tokens and their flags", "hello_hello hello, x[MASK] y  [MASK]<sep>  z <sep>hellohello ﬁx fix _hello"},
        {"characters the training never saw", "ℵ ∮ ⌘ 𝔘𝔫𝔦𝔠𝔬𝔡𝔢 \U0001F9EC"},
        {"a long page", long_page()},
    };
}

/// Texts drawn from pieces that tend to disagree between implementations:
/// marks after every kind of base, blanks of every kind, markers cut short.
std::vector<TextRow> random_rows() {
    static const char* pieces[] = {"a",  "Z",      "é",          "e\u0301", "\u0301",   "\u0308", "\u0324", "東",
                                   "한", "\u1100", "\u1161",     "😀",       "👍🏽", "\u200d", "ﬁ",      "①",
                                   "ｆ", " ",      "  ",         "\t",      "\n",       "\r\n",   "\u00a0", "\u3000",
                                   "<",  ">",      "<|im_end|>", "<|im_",   "'s",       "'LL",    "_",      "7",
                                   "42", "١٢",     "-",          ".",       "hello",    "[MASK]", "<sep>",  "\u2028"};
    static std::vector<std::string> descs;
    std::vector<TextRow> rows;
    uint64_t state = 41;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    descs.resize(1000);
    for (size_t i = 0; i < descs.size(); ++i) {
        std::string text;
        const uint32_t length = next() % 24;
        for (uint32_t k = 0; k < length; ++k)
            text += pieces[next() % std::size(pieces)];
        descs[i] = "random text " + std::to_string(i);
        rows.push_back({descs[i].c_str(), text});
    }
    return rows;
}

std::vector<TextRow> all_rows() {
    std::vector<TextRow> rows = text_rows();
    for (TextRow& row : random_rows())
        rows.push_back(std::move(row));
    return rows;
}

/// Byte offsets of every code point boundary of `text`.
std::vector<uint32_t> code_point_bytes(const std::string& text) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            out.push_back(i);
    out.push_back(static_cast<uint32_t>(text.size()));
    return out;
}

class OracleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder.emplace();
        std::vector<json::Value> texts;
        for (const TextRow& row : all_rows())
            texts.emplace_back(row.text);
        ASSERT_TRUE(io::write_atomic(s_folder->path() / "texts.json", json::write_compact(json::Value(texts))).ok());
        ASSERT_TRUE(std::filesystem::exists(kOracleDir / "node_modules/tokenizers"))
            << "the oracle's npm packages are missing; ./dev.sh setup installs them";
        testkit::Process node({"node", (kOracleDir / "oracle.js").string(), s_folder->path().string()});
        ASSERT_EQ(node.wait_exit(std::chrono::minutes(5)), 0) << node.err();
        Result<std::string> answer = io::read_file(s_folder->path() / "expected.json", 64 << 20);
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        Result<OracleAnswer> read = json::read_text<OracleAnswer>(*answer);
        ASSERT_TRUE(read.ok()) << read.error().message;
        s_answer = std::move(read).value();
    }
    static void TearDownTestSuite() { s_folder.reset(); }

    static inline std::optional<io::testing::TestFolder> s_folder;
    static inline OracleAnswer s_answer;
};

TEST_F(OracleTest, SameIdsOffsetsAndTextsAsTheTokenizersPackage) {
    const std::vector<TextRow> rows = all_rows();
    ASSERT_FALSE(s_answer.variants.empty());
    for (const OracleVariant& variant : s_answer.variants) {
        Result<std::string> json = io::read_file(s_folder->path() / variant.file, 64 << 20);
        ASSERT_TRUE(json.ok()) << variant.name;
        Result<Tokenizer> tokenizer = Tokenizer::read(*json);
        ASSERT_TRUE(tokenizer.ok()) << variant.name << ": " << tokenizer.error().message;
        ASSERT_EQ(variant.rows.size(), rows.size()) << variant.name;
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string where =
                variant.name + ", " + rows[i].desc + ": " + json::write_compact(json::Value(rows[i].text));
            const OracleRow& expected = variant.rows[i];
            Result<std::vector<Token>> tokens = tokenizer->encode(rows[i].text);
            ASSERT_TRUE(tokens.ok()) << where;
            std::vector<uint32_t> ids;
            std::vector<std::pair<uint32_t, uint32_t>> offsets;
            const std::vector<uint32_t> bytes = code_point_bytes(rows[i].text);
            for (const Token& t : *tokens) {
                ids.push_back(t.id);
                offsets.emplace_back(t.start, t.end);
            }
            std::vector<std::pair<uint32_t, uint32_t>> expected_offsets;
            for (auto [start, end] : expected.offsets) {
                ASSERT_LT(end, bytes.size()) << where;
                expected_offsets.emplace_back(bytes[start], bytes[end]);
            }
            EXPECT_EQ(ids, expected.ids) << where;
            EXPECT_EQ(offsets, expected_offsets) << where;
            Result<std::string> decoded = tokenizer->decode(ids);
            ASSERT_TRUE(decoded.ok()) << where;
            EXPECT_EQ(*decoded, expected.decoded) << where;
        }
    }
}

TEST_F(OracleTest, BothSpellingsOfTheMergesReadAlike) {
    std::optional<std::vector<Token>> first;
    for (const char* file : {"chat-strings.json", "chat-pairs.json"}) {
        Result<std::string> json = io::read_file(s_folder->path() / file, 64 << 20);
        ASSERT_TRUE(json.ok()) << file;
        Result<Tokenizer> tokenizer = Tokenizer::read(*json);
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message;
        Result<std::vector<Token>> tokens = tokenizer->encode(long_page());
        ASSERT_TRUE(tokens.ok());
        if (first)
            EXPECT_EQ(*tokens, *first) << file;
        else
            first = *tokens;
    }
}

} // namespace
} // namespace omba::tokenizer
