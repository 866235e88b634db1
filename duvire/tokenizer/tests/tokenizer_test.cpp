#include "duvire/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "duvire/tokenizer/byte_level.h"

namespace omba::tokenizer {
namespace {

using json::Array;
using json::Object;
using json::Value;

std::string byte_char(unsigned char b) {
    const ByteChar& c = byte_chars()[b];
    return std::string(c.bytes, c.size);
}

Object object(std::vector<json::Member> members) {
    return Object::from_members(std::move(members));
}

/// A byte-level BPE file: every byte in the vocabulary (ids 0..255), then the
/// given merges' results in order, a Split on blanks and ByteLevel.
Value byte_level_file(const std::vector<std::pair<std::string, std::string>>& merges = {}) {
    std::vector<json::Member> vocab;
    for (unsigned b = 0; b < 256; ++b)
        vocab.emplace_back(byte_char(static_cast<unsigned char>(b)), Value(b));
    Array merge_list;
    unsigned next = 256;
    for (const auto& [a, b] : merges) {
        vocab.emplace_back(a + b, Value(next++));
        merge_list.emplace_back(Array{Value(a), Value(b)});
    }
    Value pre =
        object({{"type", "Sequence"},
                {"pretokenizers",
                 Array{object({{"type", "Split"},
                               {"pattern", object({{"Regex", "\\s?\\p{L}+|\\s?\\p{N}+|\\s?[^\\s\\p{L}\\p{N}]+|\\s+"}})},
                               {"behavior", "Isolated"},
                               {"invert", false}}),
                       object({{"type", "ByteLevel"},
                               {"add_prefix_space", false},
                               {"trim_offsets", false},
                               {"use_regex", false}})}}});
    Value model = object({{"type", "BPE"},
                          {"dropout", nullptr},
                          {"unk_token", nullptr},
                          {"vocab", Object::from_members(std::move(vocab))},
                          {"merges", merge_list}});
    return object(
        {{"version", "1.0"},
         {"truncation", nullptr},
         {"padding", nullptr},
         {"added_tokens",
          Array{object({{"id", 1000}, {"content", "<|im_start|>"}, {"special", true}, {"normalized", false}})}},
         {"normalizer", object({{"type", "NFC"}})},
         {"pre_tokenizer", pre},
         {"post_processor", nullptr},
         {"decoder", object({{"type", "ByteLevel"}})},
         {"model", model}});
}

/// The member at `path` (object keys) of a file, created as null when missing.
Value& at(Value& v, std::initializer_list<const char*> path) {
    Value* here = &v;
    for (const char* key : path) {
        if (!here->as_object().find(key))
            here->as_object().set(key, Value());
        here = here->as_object().find(key);
    }
    return *here;
}

Tokenizer make(const Value& file) {
    Result<Tokenizer> t = Tokenizer::read(json::write_compact(file));
    if (!t.ok())
        die(t.error().message);
    return std::move(t).value();
}

std::vector<uint32_t> ids_of(const std::vector<Token>& tokens) {
    std::vector<uint32_t> ids;
    for (const Token& t : tokens)
        ids.push_back(t.id);
    return ids;
}

struct RefusalRow {
    const char* desc;
    std::function<std::string()> file;
    TokenizerError kind;
    const char* detail; ///< a part of the developer's text
};

std::function<std::string()> edited(std::function<void(Value&)> edit) {
    return [edit] {
        Value f = byte_level_file({{"a", "b"}});
        edit(f);
        return json::write_compact(f);
    };
}

std::function<std::string()> raw(std::string text) {
    return [text] { return text; };
}

TEST(TokenizerRead, RefusesWhatItCannotBuild) {
    const RefusalRow rows[] = {
        {"malformed JSON", raw("{\"model\": {"), TokenizerError::Malformed, "EOF while parsing"},
        {"text after the document", [] { return json::write_compact(byte_level_file()) + " x"; },
         TokenizerError::Malformed, "trailing characters"},
        {"no model", raw("{}"), TokenizerError::Malformed, "missing field `model`"},
        {"an added token without content", edited([](Value& f) {
             at(f, {"added_tokens"}) = Array{object({{"id", 5}})};
         }),
         TokenizerError::Malformed, "missing field `content`"},
        {"unknown model type", edited([](Value& f) {
             at(f, {"model", "type"}) = "WordPiece";
         }),
         TokenizerError::Unsupported, "unknown model type `WordPiece`"},
        {"unknown normalizer kind", edited([](Value& f) {
             at(f, {"normalizer"}) = object({{"type", "Lowercase"}});
         }),
         TokenizerError::Unsupported, "normalizer: unknown variant `Lowercase`"},
        {"unknown normalizer inside a sequence", edited([](Value& f) {
             at(f, {"normalizer"}) =
                 object({{"type", "Sequence"},
                         {"normalizers", Array{object({{"type", "NFC"}}), object({{"type", "Strip"}})}}});
         }),
         TokenizerError::Unsupported, "unknown variant `Strip`"},
        {"unknown pre-tokenizer kind", edited([](Value& f) {
             at(f, {"pre_tokenizer"}) = object({{"type", "Whitespace"}});
         }),
         TokenizerError::Unsupported, "pre_tokenizer: unknown variant `Whitespace`"},
        {"unknown pre-tokenizer inside a sequence", edited([](Value& f) {
             at(f, {"pre_tokenizer", "pretokenizers"}).as_array().push_back(object({{"type", "Metaspace"}}));
         }),
         TokenizerError::Unsupported, "unknown variant `Metaspace`"},
        {"a split with neither pattern", edited([](Value& f) {
             at(f, {"pre_tokenizer", "pretokenizers"}).as_array()[0].as_object().set("pattern", Object());
         }),
         TokenizerError::Unsupported, "exactly one of `String` and `Regex`"},
        {"a split pattern that does not compile", edited([](Value& f) {
             at(f, {"pre_tokenizer", "pretokenizers"})
                 .as_array()[0]
                 .as_object()
                 .set("pattern", object({{"Regex", "(a"}}));
         }),
         TokenizerError::Unsupported, "does not compile"},
        {"an unknown split behaviour", edited([](Value& f) {
             at(f, {"pre_tokenizer", "pretokenizers"}).as_array()[0].as_object().set("behavior", "Sideways");
         }),
         TokenizerError::Unsupported, "unknown variant `Sideways`"},
        {"an unknown post-processor", edited([](Value& f) {
             at(f, {"post_processor"}) = object({{"type", "BertProcessing"}});
         }),
         TokenizerError::Unsupported, "post_processor: unknown variant `BertProcessing`"},
        {"an unknown decoder", edited([](Value& f) {
             at(f, {"decoder"}) = object({{"type", "WordPiece"}});
         }),
         TokenizerError::Unsupported, "decoder: unknown variant `WordPiece`"},
        {"truncation", edited([](Value& f) {
             at(f, {"truncation"}) = object({{"max_length", 8}});
         }),
         TokenizerError::Unsupported, "truncation"},
        {"padding", edited([](Value& f) {
             at(f, {"padding"}) = object({{"pad_id", 0}});
         }),
         TokenizerError::Unsupported, "padding"},
        {"BPE dropout", edited([](Value& f) {
             at(f, {"model", "dropout"}) = 0.1;
         }),
         TokenizerError::Unsupported, "dropout"},
        {"a merge naming an unknown token beside a dropout of zero", edited([](Value& f) {
             at(f, {"model", "dropout"}) = 0.0;
             at(f, {"model", "merges"}).as_array().push_back(Value("a zz"));
         }),
         TokenizerError::Inconsistent, "a merge's token `zz`"},
        {"a continuing-subword prefix", edited([](Value& f) {
             at(f, {"model", "continuing_subword_prefix"}) = "##";
         }),
         TokenizerError::Unsupported, "prefix"},
        {"a merge naming an unknown token", edited([](Value& f) {
             at(f, {"model", "merges"}).as_array().push_back(Array{Value("a"), Value("zz")});
         }),
         TokenizerError::Inconsistent, "a merge's token `zz` is not in the vocabulary"},
        {"a merge written as text naming an unknown token", edited([](Value& f) {
             at(f, {"model", "merges"}).as_array().push_back(Value("qq b"));
         }),
         TokenizerError::Inconsistent, "a merge's token `qq` is not in the vocabulary"},
        {"a merge whose result is not in the vocabulary", edited([](Value& f) {
             at(f, {"model", "merges"}).as_array().push_back(Array{Value("b"), Value("a")});
         }),
         TokenizerError::Inconsistent, "a merge's result `ba` is not in the vocabulary"},
        {"a merge text with two blanks", edited([](Value& f) {
             at(f, {"model", "merges"}).as_array().push_back(Value("a b c"));
         }),
         TokenizerError::Malformed, "merge 1 is not two tokens joined by one blank"},
        {"a merge pair of three", edited([](Value& f) {
             at(f, {"model", "merges"}).as_array().push_back(Array{Value("a"), Value("b"), Value("c")});
         }),
         TokenizerError::Malformed, "merge 1 is neither"},
        {"an unknown token missing from the vocabulary", edited([](Value& f) {
             at(f, {"model", "unk_token"}) = "<unk>";
         }),
         TokenizerError::Inconsistent, "the unknown token `<unk>` is not in the vocabulary"},
        {"a negative id", edited([](Value& f) {
             at(f, {"model", "vocab"}).as_object().set("zz", Value(-1));
         }),
         TokenizerError::Malformed, "invalid value: integer `-1`, expected u32"},
        {"an id past 32 bits", edited([](Value& f) {
             at(f, {"model", "vocab"}).as_object().set("zz", Value(uint64_t{1} << 32));
         }),
         TokenizerError::Malformed, "expected u32"},
        {"an id far past any vocabulary", edited([](Value& f) {
             at(f, {"model", "vocab"}).as_object().set("zz", Value(4000000000u));
         }),
         TokenizerError::Inconsistent, "token id 4000000000 is out of range"},
        {"a vocabulary that is a list", edited([](Value& f) {
             at(f, {"model", "vocab"}) = Array{};
         }),
         TokenizerError::Malformed, "invalid type: sequence, expected a map"},
    };
    for (const RefusalRow& row : rows) {
        const std::string text = row.file();
        Result<Tokenizer> read = Tokenizer::read(text);
        ASSERT_FALSE(read.ok()) << row.desc;
        EXPECT_TRUE(read.error().is(row.kind)) << row.desc << ": " << read.error().message;
        EXPECT_NE(read.error().message.find(row.detail), std::string::npos) << row.desc << ": " << read.error().message;
        Result<Tokenizer> load = Tokenizer::load(text);
        ASSERT_FALSE(load.ok()) << row.desc;
        EXPECT_EQ(load.error().message, kModelErrorText) << row.desc;
        EXPECT_TRUE(load.error().is(row.kind)) << row.desc;
    }
}

TEST(TokenizerRead, TheUneditedFileReads) {
    // The rows above refuse because of their one edit, not because of the base.
    EXPECT_TRUE(Tokenizer::read(json::write_compact(byte_level_file({{"a", "b"}}))).ok());
    EXPECT_TRUE(Tokenizer::load(json::write_compact(byte_level_file({{"a", "b"}}))).ok());
}

TEST(TokenizerEncode, TokensOfOneCharacterShareItsBytes) {
    const Tokenizer t = make(byte_level_file());
    const std::string text = "a😀東";
    Result<std::vector<Token>> tokens = t.encode(text);
    ASSERT_TRUE(tokens.ok());
    // "a", then four byte tokens for the emoji and three for the ideograph.
    ASSERT_EQ(tokens->size(), 8u);
    EXPECT_EQ((*tokens)[0], (Token{'a', 0, 1}));
    for (size_t i = 1; i <= 4; ++i)
        EXPECT_EQ((*tokens)[i], (Token{static_cast<unsigned char>(text[i]), 1, 5})) << i;
    for (size_t i = 5; i <= 7; ++i)
        EXPECT_EQ((*tokens)[i], (Token{static_cast<unsigned char>(text[i]), 5, 8})) << i;
}

TEST(TokenizerEncode, IllFormedUtf8IsRefusedWithTheModelErrorText) {
    const Tokenizer t = make(byte_level_file());
    for (std::string text : {std::string("a\xff"), std::string("\xc3"), std::string("\xed\xa0\x80")}) {
        Result<std::vector<Token>> tokens = t.encode(text);
        ASSERT_FALSE(tokens.ok());
        EXPECT_EQ(tokens.error().message, kModelErrorText);
        EXPECT_TRUE(tokens.error().is(TokenizerError::Input));
    }
}

TEST(TokenizerEncode, APatternThatBacktracksWithoutEndFailsTheText) {
    Value f = byte_level_file();
    at(f, {"pre_tokenizer", "pretokenizers"}).as_array()[0].as_object().set("pattern", object({{"Regex", "(a+)+$"}}));
    const Tokenizer t = make(f);
    Result<std::vector<Token>> tokens = t.encode(std::string(40, 'a') + "!");
    ASSERT_FALSE(tokens.ok());
    EXPECT_EQ(tokens.error().message, kModelErrorText);
    EXPECT_TRUE(tokens.error().is(TokenizerError::Input));
}

TEST(TokenizerEncode, LiteralSplitPatternsAreNotRegularExpressions) {
    Value f = byte_level_file();
    Array& steps = at(f, {"pre_tokenizer", "pretokenizers"}).as_array();
    steps[0] = object({{"type", "Split"}, {"pattern", object({{"String", "."}})}, {"behavior", "Removed"}});
    const Tokenizer t = make(f);
    Result<std::vector<Token>> tokens = t.encode("ab.c");
    ASSERT_TRUE(tokens.ok());
    EXPECT_EQ(*tokens, (std::vector<Token>{{'a', 0, 1}, {'b', 1, 2}, {'c', 3, 4}}));
}

TEST(TokenizerEncode, MergesApplyByRankLeftmostFirst) {
    const Tokenizer t = make(byte_level_file({{"a", "a"}, {"b", "c"}, {"a", "bc"}}));
    const uint32_t aa = 256, bc = 257, abc = 258;
    struct Row {
        const char* desc;
        const char* text;
        std::vector<uint32_t> ids;
    } rows[] = {
        {"equal ranks go left first", "aaa", {aa, 'a'}},
        {"a lower rank waits for a higher one", "abc", {abc}},
        {"the higher rank wins over position", "aabc", {aa, bc}},
        {"no merge applies", "cba", {'c', 'b', 'a'}},
    };
    for (const Row& row : rows) {
        Result<std::vector<Token>> tokens = t.encode(row.text);
        ASSERT_TRUE(tokens.ok()) << row.desc;
        EXPECT_EQ(ids_of(*tokens), row.ids) << row.desc;
    }
}

TEST(TokenizerEncode, IgnoreMergesTakesAWholeWordFromTheVocabulary) {
    Value f = byte_level_file({{"a", "b"}});
    at(f, {"model", "vocab"}).as_object().set("abc", Value(300));
    Tokenizer merged = make(f);
    at(f, {"model", "ignore_merges"}) = true;
    Tokenizer whole = make(f);
    EXPECT_EQ(ids_of(*merged.encode("abc")), (std::vector<uint32_t>{256, 'c'}));
    EXPECT_EQ(ids_of(*whole.encode("abc")), (std::vector<uint32_t>{300}));
}

/// A model without byte-level pieces, for the unknown-character rules.
Value plain_file() {
    return object(
        {{"model", object({{"type", "BPE"},
                           {"vocab", object({{"a", 0}, {"b", 1}, {"<unk>", 2}, {"<0xC3>", 3}, {"<0xA9>", 4}})},
                           {"merges", Array{}}})}});
}

TEST(TokenizerEncode, UnknownCharacters) {
    struct Row {
        const char* desc;
        std::function<void(Value&)> edit;
        std::vector<Token> tokens;
    } rows[] = {
        {"dropped without an unknown token", [](Value&) {}, {{0, 0, 1}, {1, 5, 6}}},
        {"one unknown token each",
         [](Value& f) {
             at(f, {"model", "unk_token"}) = "<unk>";
         },
         {{0, 0, 1}, {2, 1, 2}, {2, 2, 3}, {2, 3, 5}, {1, 5, 6}}},
        {"fused into one",
         [](Value& f) {
             at(f, {"model", "unk_token"}) = "<unk>";
             at(f, {"model", "fuse_unk"}) = true;
         },
         {{0, 0, 1}, {2, 1, 5}, {1, 5, 6}}},
        {"bytes where the vocabulary has them",
         [](Value& f) {
             at(f, {"model", "unk_token"}) = "<unk>";
             at(f, {"model", "byte_fallback"}) = true;
         },
         {{0, 0, 1}, {2, 1, 2}, {2, 2, 3}, {3, 3, 5}, {4, 3, 5}, {1, 5, 6}}},
    };
    for (const Row& row : rows) {
        Value f = plain_file();
        row.edit(f);
        const Tokenizer t = make(f);
        Result<std::vector<Token>> tokens = t.encode("axyéb");
        ASSERT_TRUE(tokens.ok()) << row.desc;
        EXPECT_EQ(*tokens, row.tokens) << row.desc;
    }
}

TEST(TokenizerEncode, ManyThreadsAtOnceGetWhatOneThreadGets) {
    const Tokenizer t = make(byte_level_file({{"a", "b"}, {"ab", "c"}, {"Ġ", "ab"}}));
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "abc ab" + std::to_string(i % 37) + " cab <|im_start|> ";
    const std::vector<Token> expected = *t.encode(text);
    std::vector<std::thread> threads;
    std::vector<int> same(6, 0);
    for (int k = 0; k < 6; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round)
                same[static_cast<size_t>(k)] += *t.encode(text) == expected;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(same[static_cast<size_t>(k)], 20) << k;
}

TEST(TokenizerEncode, TheWordCacheStaysBoundedAndLongWordsStayOut) {
    const Tokenizer t = make(byte_level_file({{"a", "b"}}));
    std::string text;
    for (int i = 0; i < 12'000; ++i)
        text += "w" + std::to_string(i) + " ";
    ASSERT_TRUE(t.encode(text).ok());
    EXPECT_LE(t.cached_words(), 10'000u);

    const Tokenizer fresh = make(byte_level_file({{"a", "b"}}));
    const std::string long_word(300, 'x');
    Result<std::vector<Token>> first = fresh.encode(long_word);
    Result<std::vector<Token>> again = fresh.encode(long_word);
    ASSERT_TRUE(first.ok() && again.ok());
    EXPECT_EQ(*first, *again);
    EXPECT_EQ(first->size(), 300u);
    EXPECT_EQ(fresh.cached_words(), 0u);
}

TEST(TokenizerDecode, ByteLevelTextsComeBackWhole) {
    const Tokenizer t = make(byte_level_file({{"a", "b"}}));
    const std::string text = "<|im_start|>ab 😀 Café\n";
    Result<std::vector<Token>> tokens = t.encode(text);
    ASSERT_TRUE(tokens.ok());
    Result<std::string> back = t.decode(ids_of(*tokens));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);
    const uint32_t unknown[] = {999};
    EXPECT_FALSE(t.decode(unknown).ok());
}

TEST(TokenizerLookup, EmptyTokensAreNeverLookedFor) {
    // An empty vocabulary entry or added token sharing an id with a real one
    // must not hide that one's text.
    Value f = byte_level_file({{"a", "b"}});
    at(f, {"model", "vocab"}).as_object().set("", Value(256));
    at(f, {"added_tokens"}).as_array().push_back(object({{"id", 257}, {"content", ""}}));
    at(f, {"model", "vocab"}).as_object().set("zz", Value(257));
    const Tokenizer t = make(f);
    EXPECT_EQ(t.token_text(256), "ab");
    EXPECT_EQ(t.token_text(257), "zz");
    EXPECT_EQ(ids_of(*t.encode("ab")), (std::vector<uint32_t>{256}));
}

TEST(TokenizerLookup, AddedTokensAndVocabulary) {
    const Tokenizer t = make(byte_level_file({{"a", "b"}}));
    EXPECT_EQ(t.token_id("<|im_start|>"), 1000u);
    EXPECT_EQ(t.token_id("ab"), 256u);
    EXPECT_EQ(t.token_id("nope"), std::nullopt);
    EXPECT_EQ(t.token_text(1000), "<|im_start|>");
    EXPECT_EQ(t.token_text(999), std::nullopt);
}

} // namespace
} // namespace omba::tokenizer
