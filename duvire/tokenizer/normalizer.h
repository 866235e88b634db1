#pragma once

// The normalisation steps of "tokenizer.json" (NFC, NFD, NFKC, NFKD and
// sequences of them), run through ICU. A step rewrites a piece's text and
// keeps its alignment: unchanged bytes keep their own original bytes, each
// rewritten stretch points at the whole original stretch it came from.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/result.h"
#include "duvire/tokenizer/piece.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Normalizer2;
U_NAMESPACE_END

namespace omba::tokenizer {

class Normalizer {
public:
    /// The steps described by a "normalizer" member; null gives none.
    static Result<Normalizer> from(const json::Value& config);

    bool empty() const { return m_steps.empty(); }

    /// Normalises the piece's text in place; its text must be valid UTF-8.
    Status apply(Piece& piece) const;

    /// The normalised form of a text, for matching added tokens.
    Result<std::string> normalize(std::string_view text) const;

private:
    Status add(const json::Value& config, int depth);

    struct Step {
        const icu::Normalizer2* form;      ///< ICU's process-wide instance
        const icu::Normalizer2* decompose; ///< its decomposing half (NFD or NFKD)
        bool composes;                     ///< NFC and NFKC compose again after decomposing
    };

    std::vector<Step> m_steps; ///< in order
};

} // namespace omba::tokenizer
