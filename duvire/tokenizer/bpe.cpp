#include "duvire/tokenizer/bpe.h"

#include <fmt/format.h>

#include <queue>

#include "base/text/utf8.h"
#include "duvire/tokenizer/tokenizer.h"

namespace omba::tokenizer {

namespace {

// Words longer than this are split every time: they are rare and would crowd
// the cache.
constexpr size_t kCacheWordMax = 256;
constexpr size_t kCacheCapacity = 10'000;

constexpr char32_t kSmallCharLimit = 0x180;

Result<uint32_t> lookup(const TokenTable& vocab, std::string_view token, std::string_view what) {
    std::optional<uint32_t> id = vocab.find(token);
    if (!id)
        return Error(fmt::format("{} `{}` is not in the vocabulary", what, token), TokenizerError::Inconsistent);
    return *id;
}

} // namespace

Result<std::unique_ptr<Bpe>> Bpe::from(file::Model& config) {
    if (config.type && *config.type != "BPE")
        return Error(fmt::format("unknown model type `{}`", *config.type), TokenizerError::Unsupported);
    if (config.dropout && *config.dropout != 0.0)
        return Error("BPE dropout is not supported", TokenizerError::Unsupported);
    if (config.continuing_subword_prefix && !config.continuing_subword_prefix->empty())
        return Error("a continuing-subword prefix is not supported", TokenizerError::Unsupported);
    if (config.end_of_word_suffix && !config.end_of_word_suffix->empty())
        return Error("an end-of-word suffix is not supported", TokenizerError::Unsupported);
    auto out = std::make_unique<Bpe>();
    out->read_vocabulary(config.vocab);
    config.vocab = {};
    OMBA_TRY(out->read_merges(config.merges));
    config.merges = json::Value();
    if (config.unk_token)
        out->m_unk = OMBA_TRY(lookup(out->m_vocab, *config.unk_token, "the unknown token"));
    out->m_fuse_unk = config.fuse_unk;
    out->m_byte_fallback = config.byte_fallback;
    out->m_ignore_merges = config.ignore_merges;
    if (out->m_byte_fallback) {
        out->m_byte_tokens.resize(256);
        for (unsigned b = 0; b < 256; ++b) {
            out->m_byte_tokens[b] = out->m_vocab.find(fmt::format("<0x{:02X}>", b));
        }
    }
    return out;
}

void Bpe::read_vocabulary(const file::Vocab& vocab) {
    m_vocab.reserve(vocab.entries.size());
    m_small_chars.assign(kSmallCharLimit, -1);
    for (const auto& [token, id] : vocab.entries) {
        if (token.empty())
            continue; // no word ever splits into an empty token
        m_vocab.set(token, id);
        const text::DecodedScalar c = text::decode_scalar(token);
        if (c.valid && c.length == token.size() && c.scalar < kSmallCharLimit)
            m_small_chars[c.scalar] = static_cast<int32_t>(id);
    }
}

Status Bpe::read_merges(const json::Value& merges) {
    if (!merges.is_array())
        return Error("the merges are not a list", TokenizerError::Malformed);
    const json::Array& list = merges.as_array();
    m_merges.reserve(list.size());
    std::string joined;
    for (size_t rank = 0; rank < list.size(); ++rank) {
        const json::Value& merge = list[rank];
        std::string_view left, right;
        if (merge.is_string()) {
            const std::string& line = merge.as_string();
            const size_t blank = line.find(' ');
            if (blank == std::string::npos || line.find(' ', blank + 1) != std::string::npos)
                return Error(fmt::format("merge {} is not two tokens joined by one blank", rank),
                             TokenizerError::Malformed);
            left = std::string_view(line).substr(0, blank);
            right = std::string_view(line).substr(blank + 1);
        } else if (merge.is_array() && merge.as_array().size() == 2 && merge.as_array()[0].is_string() &&
                   merge.as_array()[1].is_string()) {
            left = merge.as_array()[0].as_string();
            right = merge.as_array()[1].as_string();
        } else {
            return Error(fmt::format("merge {} is neither \"a b\" nor [\"a\", \"b\"]", rank),
                         TokenizerError::Malformed);
        }
        const uint32_t a = OMBA_TRY(lookup(m_vocab, left, "a merge's token"));
        const uint32_t b = OMBA_TRY(lookup(m_vocab, right, "a merge's token"));
        joined.assign(left);
        joined.append(right);
        const uint32_t id = OMBA_TRY(lookup(m_vocab, joined, "a merge's result"));
        // A pair listed twice keeps its first (highest) rank.
        m_merges.add(a, b, {static_cast<uint32_t>(rank), id});
    }
    return ok();
}

std::optional<uint32_t> Bpe::char_id(std::string_view c) const {
    const text::DecodedScalar d = text::decode_scalar(c);
    if (d.valid && d.scalar < kSmallCharLimit) {
        const int32_t id = m_small_chars[d.scalar];
        if (id < 0)
            return std::nullopt;
        return static_cast<uint32_t>(id);
    }
    return m_vocab.find(c);
}

size_t Bpe::cached_words() const {
    std::lock_guard lock(m_cache_lock);
    return m_cache.size();
}

void Bpe::encode_word(std::string_view word, std::vector<WordToken>& out) const {
    if (m_ignore_merges) {
        if (std::optional<uint32_t> id = m_vocab.find(word)) {
            out.push_back({*id, 0, static_cast<uint32_t>(word.size())});
            return;
        }
    }
    const bool cacheable = word.size() <= kCacheWordMax;
    if (cacheable) {
        std::lock_guard lock(m_cache_lock);
        auto it = m_cache.find(word);
        if (it != m_cache.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
            return;
        }
    }
    const size_t first = out.size();
    split(word, out);
    if (cacheable) {
        std::vector<WordToken> copy(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        std::lock_guard lock(m_cache_lock);
        if (m_cache.size() < kCacheCapacity)
            m_cache.emplace(std::string(word), std::move(copy));
    }
}

void Bpe::split(std::string_view word, std::vector<WordToken>& out) const {
    // The word's symbols as a linked list over a vector; a merged-away symbol
    // keeps its slot with `end == start`.
    struct Symbol {
        uint32_t id;
        uint32_t start;
        uint32_t end;
        int32_t prev;
        int32_t next;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    auto push = [&](uint32_t id, uint32_t start, uint32_t end) {
        const auto index = static_cast<int32_t>(symbols.size());
        symbols.push_back({id, start, end, index - 1, index + 1});
    };
    bool last_unknown = false;
    for (size_t at = 0; at < word.size();) {
        const size_t length = std::max<size_t>(1, text::decode_scalar(word, at).length);
        const std::string_view c = word.substr(at, length);
        const auto start = static_cast<uint32_t>(at), end = static_cast<uint32_t>(at + length);
        at += length;
        if (std::optional<uint32_t> id = char_id(c)) {
            push(*id, start, end);
            last_unknown = false;
            continue;
        }
        if (m_byte_fallback) {
            bool all = true;
            for (unsigned char b : c)
                all = all && m_byte_tokens[b].has_value();
            if (all) {
                for (unsigned char b : c)
                    push(*m_byte_tokens[b], start, end);
                last_unknown = false;
                continue;
            }
        }
        if (!m_unk)
            continue; // no unknown token: the character is dropped
        if (m_fuse_unk && last_unknown)
            symbols.back().end = end;
        else
            push(*m_unk, start, end);
        last_unknown = true;
    }
    if (symbols.empty())
        return;
    symbols.back().next = -1;

    struct Candidate {
        uint32_t rank;
        int32_t pos;
        uint32_t id;
        bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    auto consider = [&](int32_t left) {
        const int32_t right = symbols[static_cast<size_t>(left)].next;
        if (right < 0)
            return;
        if (const MergeTable::Merge* m =
                m_merges.find(symbols[static_cast<size_t>(left)].id, symbols[static_cast<size_t>(right)].id))
            queue.push({m->rank, left, m->id});
    };
    for (int32_t i = 0; i + 1 < static_cast<int32_t>(symbols.size()); ++i)
        consider(i);
    while (!queue.empty()) {
        const Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[static_cast<size_t>(top.pos)];
        if (left.end == left.start || left.next < 0)
            continue;
        Symbol& right = symbols[static_cast<size_t>(left.next)];
        // A stale candidate: the pair at this place is no longer the one queued.
        const MergeTable::Merge* m = m_merges.find(left.id, right.id);
        if (!m || m->id != top.id)
            continue;
        left.id = top.id;
        left.end = right.end;
        right.end = right.start;
        left.next = right.next;
        if (left.next >= 0)
            symbols[static_cast<size_t>(left.next)].prev = top.pos;
        if (left.prev >= 0)
            consider(left.prev);
        consider(top.pos);
    }
    for (int32_t i = 0; i >= 0; i = symbols[static_cast<size_t>(i)].next) {
        const Symbol& s = symbols[static_cast<size_t>(i)];
        out.push_back({s.id, s.start, s.end});
    }
}

} // namespace omba::tokenizer
