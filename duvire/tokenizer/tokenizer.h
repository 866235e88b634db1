#pragma once

// A tokenizer built from a "tokenizer.json" of a byte-level BPE model: added
// tokens, normalizers (NFC, NFD, NFKC, NFKD and their sequences), the Split and
// ByteLevel pre-tokenizers and their sequences, the BPE model with its merges
// in either spelling, and the ByteLevel post-processor's offset trimming and
// decoder. Anything else in the file is refused when it is read, never
// ignored. Encoding adds no special tokens of its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace omba::tokenizer {

/// What the person sees when the on-device decision model cannot be used.
inline constexpr std::string_view kModelErrorText =
    "Omba could not check this page. Verify the model in Settings → Decision model.";

enum class TokenizerError {
    Malformed = 1, ///< the file is not JSON of the expected shape (merges spelt wrong included)
    Unsupported,   ///< a component, kind or option this tokenizer does not build
    Inconsistent,  ///< the parts disagree (a merge or the unknown token names no vocabulary entry)
    Input,         ///< a text that cannot be encoded
};

/// One token of an encoding: its id and the bytes [start, end) of the caller's
/// text it stands for, always on character boundaries. Tokens that share a
/// character (byte-level pieces of one emoji) share its bytes.
struct Token {
    uint32_t id = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    bool operator==(const Token&) const = default;
};

class Tokenizer {
public:
    /// Builds the tokenizer; a failure says what was refused, in the
    /// developer's words (for logs and tests).
    static Result<Tokenizer> read(std::string_view json);

    /// As `read`, but a failure carries the model error text (and the kind).
    static Result<Tokenizer> load(std::string_view json);

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    ~Tokenizer();

    /// The tokens of `text` (UTF-8). Fails with the model error text (kind
    /// Input) for ill-formed UTF-8 or a text a split pattern cannot walk.
    /// Safe to call from several threads at once.
    Result<std::vector<Token>> encode(std::string_view text) const;

    /// The text of a list of ids, as the file's decoder puts it together
    /// (ill-formed bytes become U+FFFD); an unknown id fails.
    Result<std::string> decode(std::span<const uint32_t> ids) const;

    std::optional<uint32_t> token_id(std::string_view token) const;
    std::optional<std::string_view> token_text(uint32_t id) const;

    /// Words the model keeps split (for tests of the cache's bound).
    size_t cached_words() const;

private:
    struct Parts;
    explicit Tokenizer(std::unique_ptr<Parts> parts);

    std::unique_ptr<Parts> m_parts;
};

} // namespace omba::tokenizer
