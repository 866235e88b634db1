#include "duvire/tokenizer/unicode_props.h"

#include <unicode/uchar.h>

#include "base/text/utf8.h"

namespace omba::tokenizer {

namespace {

/// The start of the character that ends just before `end`.
size_t char_before(std::string_view text, size_t end) {
    size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

} // namespace

bool is_word_char(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL))
        return true;
    const int8_t type = u_charType(u);
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK ||
           type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
}

bool is_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool ends_with_word_char(std::string_view text) {
    if (text.empty())
        return false;
    return is_word_char(text::decode_scalar(text, char_before(text, text.size())).scalar);
}

bool starts_with_word_char(std::string_view text) {
    return !text.empty() && is_word_char(text::decode_scalar(text).scalar);
}

size_t trailing_white_space(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        const size_t at = char_before(text, end);
        if (!is_white_space(text::decode_scalar(text, at).scalar))
            break;
        end = at;
    }
    return text.size() - end;
}

size_t leading_white_space(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const text::DecodedScalar c = text::decode_scalar(text, at);
        if (!is_white_space(c.scalar))
            break;
        at += c.length;
    }
    return at;
}

} // namespace omba::tokenizer
