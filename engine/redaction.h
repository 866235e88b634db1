#pragma once

// Removes personal data and secrets (e-mail addresses, identity, card and
// phone numbers, passwords, bearer tokens, long key-like strings) from
// captured text before it travels anywhere.
//
// Redaction fails closed: when the regular-expression engine reports an error
// or runs into its match limit, the whole text becomes "[redacted]". Input
// that is not well-formed UTF-8 is first repaired (each ill-formed sequence
// becomes U+FFFD), so the answer is always well-formed.

#include <cstdint>
#include <string>
#include <string_view>

namespace omba::redaction {

/// What a whole text becomes when matching fails.
inline constexpr std::string_view kRedactedText = "[redacted]";

/// Stage 1, then 2, then 3, each on the output of the one before.
std::string redact(std::string_view text);
/// Stage 1: e-mail addresses, social security numbers, card numbers, phone numbers.
std::string redact_pii(std::string_view text);
/// Stage 2: "keyword: value" secrets, then bearer tokens.
std::string redact_passwords(std::string_view text);
/// Stage 3: runs of 32 or more key-like characters.
std::string redact_sensitive_patterns(std::string_view text);

/// How matching may spend effort. The free functions use the defaults.
struct MatchOptions {
    /// Per start position, as the engine counts it; reaching it fails the text closed.
    uint32_t match_limit = 10'000'000;
    /// Use the compiled machine-code matcher where the platform has one.
    bool use_jit = true;
};

/// The same stages under other matching options (tests, benchmarks). The
/// patterns themselves are compiled once per process and shared.
class Redactor {
public:
    explicit Redactor(MatchOptions options = {}) : m_options(options) {}

    std::string redact(std::string_view text) const;
    std::string redact_pii(std::string_view text) const;
    std::string redact_passwords(std::string_view text) const;
    std::string redact_sensitive_patterns(std::string_view text) const;

private:
    MatchOptions m_options; // applied to every match
};

} // namespace omba::redaction
