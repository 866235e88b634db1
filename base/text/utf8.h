#pragma once

#include "base/result.h"

#include <cstddef>
#include <string>
#include <string_view>

// Texts are UTF-8 in std::string / std::string_view. Well-formed means strict
// UTF-8: shortest forms only, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF.
//
// Ill-formed input is never read past its end. Every function of base/text that
// walks characters treats each maximal ill-formed subsequence (as Unicode's
// "best practice" defines it, the same policy as ICU and the WHATWG decoder) as
// one character U+FFFD. Functions that build a new text therefore always answer
// well-formed UTF-8; functions that answer a view into their input (trimming,
// splitting, prefixes) leave the ill-formed bytes in that view untouched.
namespace omba::text {

enum class TextError {
    InvalidUtf8 = 1,
};

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// True for the Unicode scalar values: U+0000..U+10FFFF without the surrogates.
constexpr bool is_scalar_value(char32_t c) {
    return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

/// One step of decoding.
struct DecodedScalar {
    char32_t scalar = 0; ///< the character, U+FFFD for an ill-formed sequence
    size_t length = 0;   ///< bytes taken: 1..4, 0 only at the end of the input
    bool valid = false;  ///< false for an ill-formed sequence (and at the end)
};

/// Decodes the character that starts at byte `offset` (clamped to the end).
DecodedScalar decode_scalar(std::string_view bytes, size_t offset = 0);

/// Byte offset of the first ill-formed sequence, or std::string_view::npos.
size_t find_invalid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

/// Fails with "invalid UTF-8 at byte {offset}" (kind TextError::InvalidUtf8).
[[nodiscard]] Status check_utf8(std::string_view bytes);

/// Strict decoding to scalar values; fails like check_utf8.
[[nodiscard]] Result<std::u32string> decode_utf8(std::string_view bytes);

/// Appends the UTF-8 form of `c`; a value that is not a scalar value appends U+FFFD.
void append_utf8(std::string& out, char32_t c);

std::string encode_utf8(char32_t c);
std::string encode_utf8(std::u32string_view scalars);

/// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

} // namespace omba::text
