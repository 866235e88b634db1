#include "base/text/white_space.h"

#include "base/text/utf8_internal.h"

namespace omba::text {

using detail::bytes_of;
using detail::decode_at;

namespace {

// Length of the white-space character at `p`, 0 when there is none.
size_t white_space_at(const unsigned char* p, const unsigned char* end) {
    if (*p < 0x80)
        return is_white_space(*p) ? 1 : 0;
    DecodedScalar step = decode_at(p, end);
    return step.valid && is_white_space(step.scalar) ? step.length : 0;
}

// Length of the white-space character that ends the text, 0 when there is none.
// Every white-space character beyond ASCII starts with C2, E1, E2 or E3, and a
// lead byte can never be the continuation of an earlier sequence, so matching
// the last two or three bytes decides the same as decoding from the front.
size_t white_space_before(std::string_view text) {
    const size_t n = text.size();
    const unsigned char* b = bytes_of(text);
    const unsigned char last = b[n - 1];
    if (last < 0x80)
        return is_white_space(last) ? 1 : 0;
    if (n >= 2 && b[n - 2] == 0xC2)
        return last == 0x85 || last == 0xA0 ? 2 : 0;
    if (n < 3 || b[n - 3] < 0xE1 || b[n - 3] > 0xE3)
        return 0;
    DecodedScalar step = decode_at(b + n - 3, b + n);
    return step.valid && is_white_space(step.scalar) ? 3 : 0;
}

// Calls `visit` with each maximal run of characters that are not white space.
template <class Visit> void for_each_word(std::string_view text, Visit&& visit) {
    const unsigned char* begin = bytes_of(text);
    const unsigned char* end = begin + text.size();
    const unsigned char* word = nullptr;
    for (const unsigned char* p = begin; p < end;) {
        size_t length = 1;
        bool space;
        if (*p < 0x80) {
            space = is_white_space(*p);
        } else {
            DecodedScalar step = decode_at(p, end);
            length = step.length;
            space = step.valid && is_white_space(step.scalar);
        }
        if (!space && word == nullptr) {
            word = p;
        } else if (space && word != nullptr) {
            visit(text.substr(static_cast<size_t>(word - begin), static_cast<size_t>(p - word)));
            word = nullptr;
        }
        p += length;
    }
    if (word != nullptr)
        visit(text.substr(static_cast<size_t>(word - begin)));
}

} // namespace

std::string_view trim_start(std::string_view text) {
    const unsigned char* begin = bytes_of(text);
    const unsigned char* end = begin + text.size();
    const unsigned char* p = begin;
    while (p < end) {
        size_t length = white_space_at(p, end);
        if (length == 0)
            break;
        p += length;
    }
    return text.substr(static_cast<size_t>(p - begin));
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        size_t length = white_space_before(text);
        if (length == 0)
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
    return trim_start(text).empty();
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    for_each_word(text, [&](std::string_view word) { words.push_back(word); });
    return words;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_word(text, [&](std::string_view word) {
        if (!out.empty())
            out += ' ';
        out += word;
    });
    // Words are views of the input and may hold ill-formed bytes; a new text
    // is always well-formed. Spaces end any unfinished sequence, so replacing
    // after joining gives the same characters as replacing each word.
    return is_valid_utf8(out) ? out : to_valid_utf8(out);
}

} // namespace omba::text
