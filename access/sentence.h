#pragma once

// Pass-sentences are hashed in a normal form, so that letter case of ASCII
// letters, a few punctuation marks and the spacing do not matter when typed.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace omba::access {

/// ASCII A-Z lower-cased (other letters kept), the eight marks ! " ' , . : ; ?
/// removed, then the words (split on Unicode White_Space) joined by one space.
std::string normalize_sentence(std::string_view text);

/// Maximal runs of characters that are not Unicode White_Space.
size_t sentence_word_count(std::string_view text);

/// The words of the text, exactly as written, leaving out those whose normal
/// form is empty (a lone comma, say).
std::vector<std::string> sentence_display_words(std::string_view text);

} // namespace omba::access
