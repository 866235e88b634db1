#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text limits count characters (Unicode scalar values), never bytes, and a cut
// never splits a character. An ill-formed sequence counts as one character
// (see utf8.h).
namespace omba::text {

/// The mark a cut text ends with: U+2026 HORIZONTAL ELLIPSIS.
inline constexpr std::string_view kEllipsis = "\u2026";

size_t count_chars(std::string_view text);

/// The first `n` characters of the text (all of it when it is shorter).
std::string_view first_chars(std::string_view text, size_t n);

/// The text limited to `max_chars` characters, the mark included: a text of at
/// most `max_chars` characters comes back unchanged, a longer one as its first
/// `max_chars` - 1 characters followed by "…". With `max_chars` 0 nothing fits,
/// not even the mark, and the answer is empty. Always well-formed UTF-8.
std::string cut_chars(std::string_view text, size_t max_chars);

} // namespace omba::text
