#pragma once

// The character classes the added-token rules ask about, from ICU's data.

#include <cstddef>
#include <string_view>

namespace omba::tokenizer {

/// A word character as regular expressions define \w for Unicode: letters
/// (Alphabetic), marks, decimal digits, connector punctuation such as the
/// low line, and the joiners.
bool is_word_char(char32_t c);
bool is_white_space(char32_t c);

bool ends_with_word_char(std::string_view text);
bool starts_with_word_char(std::string_view text);

/// Bytes of white space at the end / the start of `text`.
size_t trailing_white_space(std::string_view text);
size_t leading_white_space(std::string_view text);

} // namespace omba::tokenizer
