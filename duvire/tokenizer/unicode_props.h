#pragma once

// Character classes and walks over UTF-8 the tokenizer's rules ask for; the
// classes come from ICU's data.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/text/utf8.h"

namespace omba::tokenizer {

/// A word character as regular expressions define \w for Unicode: letters
/// (Alphabetic), marks, decimal digits, connector punctuation such as the
/// low line, and the joiners.
bool is_word_char(char32_t c);
bool is_white_space(char32_t c);

bool ends_with_word_char(std::string_view text);
bool starts_with_word_char(std::string_view text);

/// Bytes of the character at `at` (1 for an ill-formed byte).
inline size_t char_length_at(std::string_view text, size_t at) {
    return std::max<size_t>(1, text::decode_scalar(text, at).length);
}

/// Where the character that ends at `end` (> 0) starts.
inline size_t char_start_before(std::string_view text, size_t end) {
    size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

/// A run of characters at one end of a text: how many, and how many bytes.
struct Run {
    size_t chars = 0;
    size_t bytes = 0;
};

template <class Pred> Run leading_run(std::string_view text, Pred pred) {
    Run run;
    while (run.bytes < text.size()) {
        const text::DecodedScalar c = text::decode_scalar(text, run.bytes);
        if (!pred(c.scalar))
            break;
        ++run.chars;
        run.bytes += std::max<size_t>(1, c.length);
    }
    return run;
}

template <class Pred> Run trailing_run(std::string_view text, Pred pred) {
    Run run;
    size_t end = text.size();
    while (end > 0) {
        const size_t at = char_start_before(text, end);
        if (!pred(text::decode_scalar(text, at).scalar))
            break;
        ++run.chars;
        end = at;
    }
    run.bytes = text.size() - end;
    return run;
}

} // namespace omba::tokenizer
