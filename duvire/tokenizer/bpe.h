#pragma once

// The BPE model: a vocabulary, merge ranks keyed by the pair of ids they join,
// and a cache of words already split. A word is split into its characters,
// then the adjacent pair of lowest rank is merged (the leftmost of equals
// first) until no ranked pair is left.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "duvire/tokenizer/token_table.h"
#include "duvire/tokenizer/tokenizer_file.h"

namespace omba::tokenizer {

/// One token of a word, with the bytes [start, end) of the word it covers.
struct WordToken {
    uint32_t id;
    uint32_t start;
    uint32_t end;
};

/// A string → id map that looks texts up without copying them.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Bpe {
public:
    static Result<std::unique_ptr<Bpe>> from(file::Model& config);

    /// Appends the tokens of one word (a non-empty piece of text).
    void encode_word(std::string_view word, std::vector<WordToken>& out) const;

    const TokenTable& vocabulary() const { return m_vocab; }

    /// Words cached so far (for tests of the cache's bound).
    size_t cached_words() const;

private:
    void read_vocabulary(const file::Vocab& vocab);
    Status read_merges(const json::Value& merges);
    std::optional<uint32_t> char_id(std::string_view c) const;
    void split(std::string_view word, std::vector<WordToken>& out) const;

    TokenTable m_vocab;
    MergeTable m_merges;                ///< (left id, right id) → rank and joined id
    std::vector<int32_t> m_small_chars; ///< id of each character below U+0180, -1 when none
    std::optional<uint32_t> m_unk;      ///< the unknown token, when the model names one
    bool m_fuse_unk = false;
    bool m_byte_fallback = false;
    bool m_ignore_merges = false;
    std::vector<std::optional<uint32_t>> m_byte_tokens; ///< "<0xXX>" ids, for byte fallback

    mutable std::mutex m_cache_lock; ///< guards m_cache; held only to copy in or out
    mutable std::unordered_map<std::string, std::vector<WordToken>, TextHash, std::equal_to<>> m_cache;
};

} // namespace omba::tokenizer
