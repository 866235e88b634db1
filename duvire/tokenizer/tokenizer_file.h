#pragma once

// The members of "tokenizer.json" that the tokenizer reads, each declared once
// for the record codec. Members the tokenizer never needs ("version", a
// trainer's leftovers) are skipped. Components whose form depends on their
// "type" are unions over that tag; a sequence keeps its items as values and
// reads each in turn.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/json.h"

namespace omba::tokenizer::file {

/// How deep sequences (of normalizers, pre-tokenizers, post-processors) may
/// nest. The JSON reader bounds nesting already; this keeps each recursive
/// reader's own bound in sight.
inline constexpr int kMaxSequenceDepth = 64;

struct AddedToken {
    uint32_t id = 0;
    std::string content;
    bool single_word = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = true;
    bool special = false;
};

// --- normalizers ------------------------------------------------------------

struct Nfc {};
struct Nfd {};
struct Nfkc {};
struct Nfkd {};
struct NormalizerSequence {
    std::vector<json::Value> normalizers;
};
using Normalizer = std::variant<Nfc, Nfd, Nfkc, Nfkd, NormalizerSequence>;

// --- pre-tokenizers ---------------------------------------------------------

/// A split pattern: exactly one of a literal text or a regular expression.
struct Pattern {
    std::optional<std::string> String;
    std::optional<std::string> Regex;
};

enum class Behavior : uint8_t { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

struct Split {
    Pattern pattern;
    Behavior behavior = Behavior::Isolated;
    bool invert = false;
};

struct ByteLevel {
    bool add_prefix_space = true;
    bool trim_offsets = true;
    bool use_regex = true;
};

struct PreTokenizerSequence {
    std::vector<json::Value> pretokenizers;
};
using PreTokenizer = std::variant<Split, ByteLevel, PreTokenizerSequence>;

// --- post-processors and decoders -------------------------------------------

/// Adds special tokens only when asked to, which this tokenizer never is.
struct TemplateProcessing {};
struct ProcessorSequence {
    std::vector<json::Value> processors;
};
using PostProcessor = std::variant<ByteLevel, TemplateProcessing, ProcessorSequence>;

using Decoder = std::variant<ByteLevel>;

// --- the model --------------------------------------------------------------

/// The vocabulary as written, token → id in file order; a token written twice
/// keeps its later id when the table is built.
struct Vocab {
    std::vector<std::pair<std::string, uint32_t>> entries;
};

struct Model {
    std::optional<std::string> type;
    std::optional<double> dropout;
    std::optional<std::string> unk_token;
    std::optional<std::string> continuing_subword_prefix;
    std::optional<std::string> end_of_word_suffix;
    bool fuse_unk = false;
    bool byte_fallback = false;
    bool ignore_merges = false;
    Vocab vocab;
    json::Value merges; ///< "a b" texts or ["a", "b"] pairs, highest priority first
};

struct TokenizerFile {
    json::Value truncation;
    json::Value padding;
    std::vector<AddedToken> added_tokens;
    json::Value normalizer;
    json::Value pre_tokenizer;
    json::Value post_processor;
    json::Value decoder;
    Model model;
};

} // namespace omba::tokenizer::file

namespace omba::json {

/// Read straight into a list: a vocabulary of hundreds of thousands of
/// entries needs neither the sorted map of a generic value nor a node each.
template <> struct Codec<tokenizer::file::Vocab> {
    template <class Source> static Status read(Source& source, tokenizer::file::Vocab& out) {
        out.entries.clear();
        return source.read_map("a map", [&](auto& map) -> Status {
            std::string_view key;
            for (;;) {
                bool more = OMBA_TRY(map.next_key(key));
                if (!more)
                    return ok();
                uint32_t id = 0;
                OMBA_TRY(map.value(id));
                out.entries.emplace_back(std::string(key), id);
            }
        });
    }
    static void write(Writer& w, const tokenizer::file::Vocab& v) {
        w.begin_object();
        for (const auto& [token, id] : v.entries) {
            w.key(token);
            Codec<uint32_t>::write(w, id);
        }
        w.end_object();
    }
    static Value to_value(const tokenizer::file::Vocab& v) {
        std::vector<Member> members;
        members.reserve(v.entries.size());
        for (const auto& [token, id] : v.entries)
            members.emplace_back(token, Value(id));
        return Value(Object::from_members(std::move(members)));
    }
};

template <> struct Record<tokenizer::file::AddedToken> {
    using T = tokenizer::file::AddedToken;
    static constexpr std::string_view name = "AddedToken";
    static constexpr auto members = json::members(
        required("id", &T::id), required("content", &T::content), defaulted("single_word", &T::single_word),
        defaulted("lstrip", &T::lstrip), defaulted("rstrip", &T::rstrip), defaulted("normalized", &T::normalized),
        defaulted("special", &T::special));
};

template <> struct Record<tokenizer::file::NormalizerSequence> {
    using T = tokenizer::file::NormalizerSequence;
    static constexpr std::string_view name = "Sequence";
    static constexpr auto members = json::members(required("normalizers", &T::normalizers));
};

template <> struct Union<tokenizer::file::Normalizer> {
    static constexpr std::string_view name = "NormalizerWrapper";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 5> words{"NFC", "NFD", "NFKC", "NFKD", "Sequence"};
    static constexpr std::array<std::string_view, 5> variants{"NFC", "NFD", "NFKC", "NFKD", "Sequence"};
};

template <> struct Record<tokenizer::file::Pattern> {
    using T = tokenizer::file::Pattern;
    static constexpr std::string_view name = "SplitPattern";
    static constexpr auto members = json::members(optional("String", &T::String), optional("Regex", &T::Regex));
};

template <> struct Enum<tokenizer::file::Behavior> {
    static constexpr std::string_view name = "SplitDelimiterBehavior";
    static constexpr std::array<std::string_view, 5> words{"Removed", "Isolated", "MergedWithPrevious",
                                                           "MergedWithNext", "Contiguous"};
};

template <> struct Record<tokenizer::file::Split> {
    using T = tokenizer::file::Split;
    static constexpr std::string_view name = "Split";
    static constexpr auto members = json::members(required("pattern", &T::pattern), required("behavior", &T::behavior),
                                                  defaulted("invert", &T::invert));
};

template <> struct Record<tokenizer::file::ByteLevel> {
    using T = tokenizer::file::ByteLevel;
    static constexpr std::string_view name = "ByteLevel";
    static constexpr auto members =
        json::members(defaulted("add_prefix_space", &T::add_prefix_space), defaulted("trim_offsets", &T::trim_offsets),
                      defaulted("use_regex", &T::use_regex));
};

template <> struct Record<tokenizer::file::PreTokenizerSequence> {
    using T = tokenizer::file::PreTokenizerSequence;
    static constexpr std::string_view name = "Sequence";
    static constexpr auto members = json::members(required("pretokenizers", &T::pretokenizers));
};

template <> struct Union<tokenizer::file::PreTokenizer> {
    static constexpr std::string_view name = "PreTokenizerWrapper";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 3> words{"Split", "ByteLevel", "Sequence"};
    static constexpr std::array<std::string_view, 3> variants{"Split", "ByteLevel", "Sequence"};
};

template <> struct Record<tokenizer::file::ProcessorSequence> {
    using T = tokenizer::file::ProcessorSequence;
    static constexpr std::string_view name = "Sequence";
    static constexpr auto members = json::members(required("processors", &T::processors));
};

template <> struct Union<tokenizer::file::PostProcessor> {
    static constexpr std::string_view name = "PostProcessorWrapper";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 3> words{"ByteLevel", "TemplateProcessing", "Sequence"};
    static constexpr std::array<std::string_view, 3> variants{"ByteLevel", "TemplateProcessing", "Sequence"};
};

template <> struct Union<tokenizer::file::Decoder> {
    static constexpr std::string_view name = "DecoderWrapper";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 1> words{"ByteLevel"};
    static constexpr std::array<std::string_view, 1> variants{"ByteLevel"};
};

template <> struct Record<tokenizer::file::Model> {
    using T = tokenizer::file::Model;
    static constexpr std::string_view name = "BPE";
    static constexpr auto members = json::members(
        optional("type", &T::type), optional("dropout", &T::dropout), optional("unk_token", &T::unk_token),
        optional("continuing_subword_prefix", &T::continuing_subword_prefix),
        optional("end_of_word_suffix", &T::end_of_word_suffix), defaulted("fuse_unk", &T::fuse_unk),
        defaulted("byte_fallback", &T::byte_fallback), defaulted("ignore_merges", &T::ignore_merges),
        required("vocab", &T::vocab), required("merges", &T::merges));
};

template <> struct Record<tokenizer::file::TokenizerFile> {
    using T = tokenizer::file::TokenizerFile;
    static constexpr std::string_view name = "Tokenizer";
    static constexpr auto members =
        json::members(defaulted("truncation", &T::truncation), defaulted("padding", &T::padding),
                      defaulted("added_tokens", &T::added_tokens), defaulted("normalizer", &T::normalizer),
                      defaulted("pre_tokenizer", &T::pre_tokenizer), defaulted("post_processor", &T::post_processor),
                      defaulted("decoder", &T::decoder), required("model", &T::model));
};

} // namespace omba::json
