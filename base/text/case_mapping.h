#pragma once

#include <string>
#include <string_view>

// Letter case. Two kinds of lower-casing exist and are kept apart: the ASCII
// one changes only A..Z; the full Unicode one follows the Unicode case mappings
// of the root locale (UnicodeData plus the unconditional SpecialCasing entries,
// so one character may become several) with the Final_Sigma rule for U+03A3,
// and nothing locale-specific (no Turkish or Lithuanian rules). No case folding
// and no normalisation take place. The tables come from ICU at development time
// (see gen/); nothing here needs ICU at run time.
//
// Ill-formed input becomes U+FFFD (see utf8.h); answers are always well-formed.
namespace omba::text {

/// Changes A..Z to a..z and nothing else.
constexpr char to_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

/// The text with A..Z changed to a..z; every other byte, non-ASCII letters
/// included, unchanged (ill-formed bytes too: this is a byte operation).
std::string to_ascii_lower(std::string_view text);

/// Full Unicode lower-casing of a whole text: "İ" becomes "i̇" (U+0069 U+0307),
/// a capital sigma that ends a word becomes "ς", "ß" stays "ß".
std::string to_lower(std::string_view text);

/// Full Unicode upper-casing of a whole text: "ß" becomes "SS", "ﬃ" "FFI".
std::string to_upper(std::string_view text);

/// The text with its first character upper-cased by the full mapping and the
/// rest unchanged; the empty text stays empty.
std::string upper_first(std::string_view text);

/// Whether `needle` occurs in `haystack` once both are fully lower-cased. An
/// empty needle occurs in every haystack, the empty one included.
bool includes_ci(std::string_view haystack, std::string_view needle);

/// The simple (one character to one character) mappings of UnicodeData; a value
/// that is not a scalar value maps to itself.
char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);

/// The Unicode properties Cased and Case_Ignorable, which the Final_Sigma rule reads.
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

/// The Unicode version of the case tables, such as "15.0".
std::string_view case_tables_unicode_version();

} // namespace omba::text
