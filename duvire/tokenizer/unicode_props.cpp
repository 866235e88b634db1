#include "duvire/tokenizer/unicode_props.h"

#include <unicode/uchar.h>

namespace omba::tokenizer {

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
    return !text.empty() && is_word_char(text::decode_scalar(text, char_start_before(text, text.size())).scalar);
}

bool starts_with_word_char(std::string_view text) {
    return !text.empty() && is_word_char(text::decode_scalar(text).scalar);
}

} // namespace omba::tokenizer
