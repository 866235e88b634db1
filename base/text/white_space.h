#pragma once

#include <string>
#include <string_view>
#include <vector>

// White space is the Unicode White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. Zero-width characters (U+200B, U+FEFF, U+180E) are not white space.
// Ill-formed bytes are never white space and stay in the answered views.
namespace omba::text {

constexpr bool is_white_space(char32_t c) {
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85)
        return false;
    if (c == 0x85 || c == 0xA0 || c == 0x1680)
        return true;
    if (c < 0x2000)
        return false;
    return c <= 0x200A || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

/// The text without white space at either end; a view into the argument.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

/// True when nothing is left after trimming (the empty text is blank).
bool is_blank(std::string_view text);

/// The words of the text: maximal runs of characters that are not white space,
/// in order, as views into the argument. No empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

/// The words of the text joined by single spaces (U+0020), so runs of white
/// space become one space and none is left at either end. Always well-formed.
std::string collapse_white_space(std::string_view text);

} // namespace omba::text
