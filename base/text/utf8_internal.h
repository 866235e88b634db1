#pragma once

// The decoder every walker of base/text shares, inlined into their loops.

#include "base/text/utf8.h"

#include <cstdint>

namespace omba::text::detail {

/// Decodes one character at `p` (p < end); see decode_scalar for the result.
inline DecodedScalar decode_at(const unsigned char* p, const unsigned char* end) {
    const uint32_t lead = p[0];
    if (lead < 0x80)
        return {lead, 1, true};
    // The allowed range of the second byte depends on the lead byte: it is what
    // rules out overlong forms (E0, F0), surrogates (ED) and values past
    // U+10FFFF (F4). C0, C1 and F5..FF never start a sequence.
    uint32_t need;
    uint32_t low = 0x80;
    uint32_t high = 0xBF;
    uint32_t value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    const size_t available = static_cast<size_t>(end - p) - 1;
    for (uint32_t i = 1; i <= need; ++i) {
        if (i > available)
            return {kReplacementCharacter, i, false};
        const uint32_t byte = p[i];
        if (byte < low || byte > high)
            return {kReplacementCharacter, i, false};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, need + 1, true};
}

inline const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

/// Appends a scalar value that is known to be one (no check).
inline void append_scalar(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        const char buffer[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        out.append(buffer, 2);
    } else if (c < 0x10000) {
        const char buffer[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                static_cast<char>(0x80 | (c & 0x3F))};
        out.append(buffer, 3);
    } else {
        const char buffer[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                                static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        out.append(buffer, 4);
    }
}

} // namespace omba::text::detail
