#include "duvire/tokenizer/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>

#include "base/json/json.h"
#include "base/text/utf8.h"
#include "duvire/tokenizer/added_tokens.h"
#include "duvire/tokenizer/bpe.h"
#include "duvire/tokenizer/byte_level.h"
#include "duvire/tokenizer/normalizer.h"
#include "duvire/tokenizer/pre_tokenizer.h"
#include "duvire/tokenizer/tokenizer_file.h"
#include "duvire/tokenizer/unicode_props.h"

namespace omba::tokenizer {

namespace {

// Real vocabularies hold a few hundred thousand entries; an id past this bound
// is a broken file, not a bigger model.
constexpr uint32_t kMaxId = (1u << 22) - 1;
constexpr char32_t kByteLevelBlank = 0x120; // the alphabet's character for ' '

Error refused(TokenizerError kind, std::string_view part, const Error& why) {
    return Error(fmt::format("tokenizer.json: {}: {}", part, why.message), kind);
}

/// How the ByteLevel post-processor moves offsets; off unless asked for.
struct OffsetTrim {
    bool on = false;
    bool add_prefix_space = false;
};

Status read_post_processor(const json::Value& config, OffsetTrim& trim, int depth) {
    if (config.is_null())
        return ok();
    if (depth > file::kMaxSequenceDepth)
        return Error("post-processor sequences nest too deep");
    file::PostProcessor step = OMBA_TRY(json::read_value<file::PostProcessor>(config));
    if (const auto* b = std::get_if<file::ByteLevel>(&step)) {
        if (b->trim_offsets)
            trim = {true, b->add_prefix_space};
    } else if (const auto* s = std::get_if<file::ProcessorSequence>(&step)) {
        for (const json::Value& inner : s->processors)
            OMBA_TRY(read_post_processor(inner, trim, depth + 1));
    }
    return ok();
}

bool is_blank_like(char32_t c) {
    return c == kByteLevelBlank || is_white_space(c);
}

/// `count` characters on from byte `at`, but not past `limit`.
uint32_t chars_forward(std::string_view text, uint32_t at, size_t count, uint32_t limit) {
    while (count-- > 0 && at < limit)
        at += static_cast<uint32_t>(char_length_at(text, at));
    return std::min(at, limit);
}

/// `count` characters back from byte `at`, but not before `limit`.
uint32_t chars_back(std::string_view text, uint32_t at, size_t count, uint32_t limit) {
    while (count-- > 0 && at > limit)
        at = static_cast<uint32_t>(char_start_before(text, at));
    return std::max(at, limit);
}

/// Characters in text[0, at).
size_t chars_up_to(std::string_view text, uint32_t at) {
    size_t n = 0;
    for (uint32_t i = 0; i < at; ++i)
        n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return n;
}

} // namespace

struct Tokenizer::Parts {
    AddedTokenSet raw_added;        ///< tokens matched in the caller's text as it is
    AddedTokenSet normalized_added; ///< tokens matched after normalisation
    Normalizer normalizer;
    PreTokenizer pre_tokenizer;
    std::unique_ptr<Bpe> model;
    OffsetTrim trim;
    bool byte_level_decoder = false;
    std::vector<std::string_view> id_texts; ///< each id's token text; empty for an unused id
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> added_ids; ///< added token content → id
    std::deque<std::pair<uint32_t, std::string>> added_texts; ///< each added id's text, as matched

    /// Builds the id → text table and the added-token matchers.
    Status index(const std::vector<file::AddedToken>& added);
    /// Moves offsets past the blanks at either end of each token's text.
    void trim_offsets(std::string_view text, std::vector<Token>& tokens,
                      const std::vector<std::string_view>& values) const;
};

Tokenizer::Tokenizer(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::read(std::string_view json) {
    Result<file::TokenizerFile> read = json::read_text<file::TokenizerFile>(json);
    if (!read.ok())
        return refused(TokenizerError::Malformed, "reading", read.error());
    file::TokenizerFile& f = read.value();
    if (!f.truncation.is_null())
        return Error("tokenizer.json: truncation is not supported", TokenizerError::Unsupported);
    if (!f.padding.is_null())
        return Error("tokenizer.json: padding is not supported", TokenizerError::Unsupported);

    auto parts = std::make_unique<Parts>();
    Result<Normalizer> normalizer = Normalizer::from(f.normalizer);
    if (!normalizer.ok())
        return refused(TokenizerError::Unsupported, "normalizer", normalizer.error());
    parts->normalizer = std::move(normalizer).value();
    Result<PreTokenizer> pre_tokenizer = PreTokenizer::from(f.pre_tokenizer);
    if (!pre_tokenizer.ok())
        return refused(TokenizerError::Unsupported, "pre_tokenizer", pre_tokenizer.error());
    parts->pre_tokenizer = std::move(pre_tokenizer).value();
    if (Status s = read_post_processor(f.post_processor, parts->trim, 0); !s.ok())
        return refused(TokenizerError::Unsupported, "post_processor", s.error());
    if (!f.decoder.is_null()) {
        if (Result<file::Decoder> d = json::read_value<file::Decoder>(f.decoder); !d.ok())
            return refused(TokenizerError::Unsupported, "decoder", d.error());
        parts->byte_level_decoder = true;
    }

    Result<std::unique_ptr<Bpe>> model = Bpe::from(f.model);
    if (!model.ok())
        return refused(static_cast<TokenizerError>(model.error().kind), "model", model.error());
    parts->model = std::move(model).value();

    if (Status s = parts->index(f.added_tokens); !s.ok())
        return s.error();
    return Tokenizer(std::move(parts));
}

Status Tokenizer::Parts::index(const std::vector<file::AddedToken>& added) {
    uint32_t top = 0;
    model->vocabulary().for_each([&](std::string_view, uint32_t id) { top = std::max(top, id); });
    for (const file::AddedToken& t : added)
        top = std::max(top, t.id);
    if (top > kMaxId)
        return Error(fmt::format("tokenizer.json: token id {} is out of range", top), TokenizerError::Inconsistent);
    id_texts.resize(size_t{top} + 1);
    model->vocabulary().for_each([&](std::string_view token, uint32_t id) { id_texts[id] = token; });

    for (const file::AddedToken& t : added) {
        if (text::find_invalid_utf8(t.content) != std::string_view::npos)
            return Error("tokenizer.json: an added token is not UTF-8", TokenizerError::Malformed);
        if (t.content.empty())
            continue; // it would match everywhere; it is never looked for
        AddedTokenSet::Entry entry{t.content, t.id, t.single_word, t.lstrip, t.rstrip};
        if (t.normalized && !normalizer.empty()) {
            Result<std::string> normalized = normalizer.normalize(t.content);
            if (!normalized.ok())
                return refused(TokenizerError::Unsupported, "added_tokens", normalized.error());
            entry.content = std::move(normalized).value();
        }
        added_ids[t.content] = t.id;
        // A normalised token reads back as its normalised form.
        added_texts.emplace_back(t.id, entry.content);
        (t.normalized ? normalized_added : raw_added).add(std::move(entry));
    }
    // The added tokens' own texts win over the vocabulary's for their ids.
    for (const auto& [id, content] : added_texts)
        id_texts[id] = content;
    return ok();
}

Result<Tokenizer> Tokenizer::load(std::string_view json) {
    Result<Tokenizer> read = Tokenizer::read(json);
    if (!read.ok())
        return Error(std::string(kModelErrorText), static_cast<TokenizerError>(read.error().kind));
    return read;
}

Result<std::vector<Token>> Tokenizer::encode(std::string_view text) const {
    const Error input_error(std::string(kModelErrorText), TokenizerError::Input);
    if (text.size() > UINT32_MAX / 2 || !text::is_valid_utf8(text))
        return input_error;
    const Parts& p = *m_parts;

    Piece whole;
    whole.text = std::string(text);
    whole.align.resize(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = text::decode_scalar(text, at).length;
        const Span span{static_cast<uint32_t>(at), static_cast<uint32_t>(at + length)};
        std::fill_n(whole.align.begin() + static_cast<std::ptrdiff_t>(at), length, span);
        at += length;
    }
    std::vector<Piece> pieces;
    pieces.push_back(std::move(whole));

    p.raw_added.split(pieces);
    for (Piece& piece : pieces)
        if (!piece.added && !p.normalizer.empty() && !p.normalizer.apply(piece).ok())
            return input_error;
    p.normalized_added.split(pieces);
    if (!p.pre_tokenizer.apply(pieces).ok())
        return input_error;

    std::vector<Token> tokens;
    tokens.reserve(text.size() / 3 + 1);
    std::vector<std::string_view> values; // each token's own text, for the offset trim
    std::vector<WordToken> word;
    for (const Piece& piece : pieces) {
        if (piece.added) {
            tokens.push_back({*piece.added, piece.whole.start, piece.whole.end});
            if (p.trim.on)
                values.push_back(piece.text);
            continue;
        }
        if (piece.text.empty())
            continue;
        word.clear();
        p.model->encode_word(piece.text, word);
        for (const WordToken& t : word) {
            const Span span = piece.original(t.start, t.end);
            tokens.push_back({t.id, span.start, span.end});
            if (p.trim.on)
                values.push_back(p.id_texts[t.id]);
        }
    }
    if (p.trim.on)
        p.trim_offsets(text, tokens, values);
    return tokens;
}

void Tokenizer::Parts::trim_offsets(std::string_view text, std::vector<Token>& tokens,
                                    const std::vector<std::string_view>& values) const {
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token& t = tokens[i];
        const std::string_view token = values[i];
        size_t leading = leading_run(token, is_blank_like).chars;
        const size_t trailing = trailing_run(token, is_blank_like).chars;
        if (leading > 0) {
            const bool first = i == 0 || t.start == 0;
            // The one blank the pre-tokenizer put in front stays.
            if (first && trim.add_prefix_space && leading == 1)
                leading = 0;
            t.start = chars_forward(text, t.start, leading, t.end);
        }
        if (trailing > 0 && chars_up_to(text, t.end) >= trailing)
            t.end = chars_back(text, t.end, trailing, t.start);
    }
}

Result<std::string> Tokenizer::decode(std::span<const uint32_t> ids) const {
    const Parts& p = *m_parts;
    std::string bytes;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] >= p.id_texts.size() || p.id_texts[ids[i]].empty())
            return Error(fmt::format("no token has the id {}", ids[i]));
        const std::string_view token = p.id_texts[ids[i]];
        if (!p.byte_level_decoder) {
            if (i > 0)
                bytes.push_back(' ');
            bytes.append(token);
            continue;
        }
        // A token with a character outside the alphabet (an added token
        // such as "‹") stands for its own bytes.
        const size_t before = bytes.size();
        for (size_t at = 0; at < token.size();) {
            const text::DecodedScalar c = text::decode_scalar(token, at);
            std::optional<uint8_t> b = byte_of(c.scalar);
            if (!b) {
                bytes.resize(before);
                bytes.append(token);
                break;
            }
            bytes.push_back(static_cast<char>(*b));
            at += c.length;
        }
    }
    return text::to_valid_utf8(bytes);
}

std::optional<uint32_t> Tokenizer::token_id(std::string_view token) const {
    if (auto it = m_parts->added_ids.find(token); it != m_parts->added_ids.end())
        return it->second;
    return m_parts->model->vocabulary().find(token);
}

std::optional<std::string_view> Tokenizer::token_text(uint32_t id) const {
    if (id >= m_parts->id_texts.size() || m_parts->id_texts[id].empty())
        return std::nullopt;
    return m_parts->id_texts[id];
}

size_t Tokenizer::cached_words() const {
    return m_parts->model->cached_words();
}

} // namespace omba::tokenizer
