#pragma once

// The added tokens of "tokenizer.json" (chat markers and the like), found
// before anything else runs. Tokens marked "normalized": false are looked for
// in the caller's text as it is; the others in the normalised text, by their
// normalised content. Matching is leftmost-longest; "single_word" refuses a
// match inside a word, "lstrip" and "rstrip" take the white space beside it.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "duvire/tokenizer/piece.h"

namespace omba::tokenizer {

class AddedTokenSet {
public:
    struct Entry {
        std::string content; ///< what is matched (normalised when the token is)
        uint32_t id = 0;
        bool single_word = false;
        bool lstrip = false;
        bool rstrip = false;
    };

    /// A later entry with the same content replaces an earlier one.
    void add(Entry entry);
    bool empty() const { return m_entries.empty(); }

    /// Splits every plain piece around the tokens found in it; a found token
    /// becomes a piece of its own with `added` set.
    void split(std::vector<Piece>& pieces) const;

private:
    void split_one(Piece& piece, std::vector<Piece>& out) const;

    std::vector<Entry> m_entries;
    std::array<std::vector<uint32_t>, 256> m_by_first_byte; ///< entry indexes, longest content first
};

} // namespace omba::tokenizer
