#include "access/sentence.h"

#include "base/text/case_mapping.h"
#include "base/text/white_space.h"

namespace omba::access {

namespace {

bool is_dropped_mark(char c) {
    switch (c) {
    case '!':
    case '"':
    case '\'':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string normalize_sentence(std::string_view text) {
    // Byte-wise is character-wise here: ASCII bytes never occur inside the
    // UTF-8 form of another character.
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (!is_dropped_mark(c))
            kept.push_back(text::to_ascii_lower(c));
    }
    return text::collapse_white_space(kept);
}

size_t sentence_word_count(std::string_view text) {
    return text::split_white_space(text).size();
}

std::vector<std::string> sentence_display_words(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view word : text::split_white_space(text)) {
        if (!normalize_sentence(word).empty())
            words.emplace_back(word);
    }
    return words;
}

} // namespace omba::access
