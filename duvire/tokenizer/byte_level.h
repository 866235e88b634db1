#pragma once

// The byte-level alphabet: every byte value stands for one printable
// character, so that any UTF-8 text becomes a string over 256 characters and
// no byte is ever unknown to the model. Printable Latin-1 bytes stand for
// themselves; the others (controls, the blank, soft hyphen, ...) take the
// characters from U+0100 upwards in byte order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omba::tokenizer {

struct ByteChar {
    char bytes[2]; ///< the character's UTF-8 form
    uint8_t size;  ///< 1 or 2
};

/// The character that stands for each byte value.
const std::array<ByteChar, 256>& byte_chars();

/// The byte a character of the alphabet stands for; none for any other character.
std::optional<uint8_t> byte_of(char32_t c);

/// Appends the byte-level form of `bytes`.
void append_byte_level(std::string& out, std::string_view bytes);

} // namespace omba::tokenizer
