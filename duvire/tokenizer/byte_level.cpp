#include "duvire/tokenizer/byte_level.h"

#include <vector>

namespace omba::tokenizer {

namespace {

bool stands_for_itself(unsigned b) {
    return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
}

struct Tables {
    std::array<ByteChar, 256> chars{};
    std::array<char32_t, 256> code_points{};

    Tables() {
        char32_t next = 0x100;
        for (unsigned b = 0; b < 256; ++b) {
            const char32_t c = stands_for_itself(b) ? static_cast<char32_t>(b) : next++;
            code_points[b] = c;
            if (c < 0x80) {
                chars[b] = {{static_cast<char>(c), 0}, 1};
            } else {
                chars[b] = {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))}, 2};
            }
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

const std::array<ByteChar, 256>& byte_chars() {
    return tables().chars;
}

std::optional<uint8_t> byte_of(char32_t c) {
    // Every character of the alphabet is below U+0144.
    static const std::vector<int16_t> reverse = [] {
        std::vector<int16_t> r(0x144, -1);
        for (unsigned b = 0; b < 256; ++b)
            r[tables().code_points[b]] = static_cast<int16_t>(b);
        return r;
    }();
    if (c >= reverse.size() || reverse[c] < 0)
        return std::nullopt;
    return static_cast<uint8_t>(reverse[c]);
}

void append_byte_level(std::string& out, std::string_view bytes) {
    const auto& chars = byte_chars();
    for (unsigned char b : bytes)
        out.append(chars[b].bytes, chars[b].size);
}

} // namespace omba::tokenizer
