#pragma once

// The scan both the reader and the writer spend most of a string in: the run
// of bytes up to the first one a JSON string cannot hold as it is (a control
// character, the quote, the backslash), eight bytes at a time.

#include <cstdint>
#include <cstring>

namespace omba::json::internal {

/// Non-zero when any byte of `word` is below 0x20, '"' or '\\'.
inline uint64_t has_special_byte(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    const uint64_t quote = word ^ (ones * '"');
    const uint64_t backslash = word ^ (ones * '\\');
    const uint64_t control = (word - ones * 0x20) & ~word;
    return (control | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) & highs;
}

constexpr bool is_special_byte(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

/// The length of the run of plain bytes at `begin`; ORs the run's bytes into
/// `seen`, so `seen & 0x80...80` tells whether any was above ASCII.
inline size_t plain_run(const char* begin, const char* end, uint64_t& seen) {
    const char* p = begin;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (has_special_byte(word))
            break;
        seen |= word;
        p += 8;
    }
    if (p < end && end - p < 8) {
        // The short tail, or a short text such as a key, in one step too:
        // padded with spaces, which are plain.
        uint64_t word = 0x2020202020202020ull;
        std::memcpy(&word, p, static_cast<size_t>(end - p));
        if (!has_special_byte(word)) {
            seen |= word;
            return static_cast<size_t>(end - begin);
        }
    }
    while (p < end && !is_special_byte(static_cast<unsigned char>(*p))) {
        seen |= static_cast<unsigned char>(*p);
        ++p;
    }
    return static_cast<size_t>(p - begin);
}

inline bool any_above_ascii(uint64_t seen) {
    return (seen & 0x8080808080808080ull) != 0;
}

} // namespace omba::json::internal
