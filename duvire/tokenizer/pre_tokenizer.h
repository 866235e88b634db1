#pragma once

// The pre-tokenizers of "tokenizer.json": Split (a literal or a regular
// expression, with its delimiter behaviour), ByteLevel (optional prefix blank,
// optional GPT-2 word split, then every byte as its alphabet character) and
// sequences of them. Each step turns the list of pieces into a finer one;
// empty pieces are dropped.

#include <variant>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "duvire/tokenizer/piece.h"
#include "duvire/tokenizer/regex.h"
#include "duvire/tokenizer/tokenizer_file.h"

namespace omba::tokenizer {

class PreTokenizer {
public:
    /// The steps described by a "pre_tokenizer" member; null gives none.
    static Result<PreTokenizer> from(const json::Value& config);

    /// Splits (and for ByteLevel, maps) every piece that is not an added token.
    Status apply(std::vector<Piece>& pieces) const;

    /// Whether the pieces end up in the byte-level alphabet.
    bool byte_level() const { return m_byte_level; }

private:
    struct SplitStep {
        Regex regex;
        file::Behavior behavior;
        bool invert;
    };
    struct ByteLevelStep {
        bool add_prefix_space;
        bool use_regex;
    };
    using Step = std::variant<SplitStep, ByteLevelStep>;

    Status add(const json::Value& config, int depth);
    static Status split(const Regex& regex, file::Behavior behavior, bool invert, const Piece& piece,
                        std::vector<Piece>& out);

    std::vector<Step> m_steps;
    bool m_byte_level = false;
};

} // namespace omba::tokenizer
