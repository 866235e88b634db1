#pragma once

// A stretch of text on its way through the tokenizer, with the original bytes
// every one of its bytes came from. Normalisation and the byte-level mapping
// rewrite `text`; `align` keeps pointing at the input, so offsets always come
// out in the caller's own text and on its character boundaries.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace omba::tokenizer {

/// A byte range [start, end) of the original text.
struct Span {
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const Span&) const = default;
};

struct Piece {
    std::string text;              ///< for an added token: the text it matched, blanks it took included
    std::vector<Span> align;       ///< one entry per byte of `text`
    std::optional<uint32_t> added; ///< the id, when the piece is an added token
    Span whole;                    ///< for an added token: the original bytes it covers

    /// The original bytes behind text bytes [from, to), to > from.
    Span original(size_t from, size_t to) const { return {align[from].start, align[to - 1].end}; }

    /// Bytes [from, to) as a piece of their own.
    Piece slice(size_t from, size_t to) const {
        Piece out;
        out.text = text.substr(from, to - from);
        out.align.assign(align.begin() + static_cast<std::ptrdiff_t>(from),
                         align.begin() + static_cast<std::ptrdiff_t>(to));
        return out;
    }
};

} // namespace omba::tokenizer
