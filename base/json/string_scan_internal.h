#pragma once

// The scan both the reader and the writer spend most of a string in: the run
// of bytes up to the first one a JSON string cannot hold as it is (a control
// character, the quote, the backslash), eight bytes at a time.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
/// One bit for each of sixteen bytes that is below 0x20, '"' or '\\'.
inline unsigned special_bytes(__m128i bytes) {
    // Unsigned "below 0x20" as a signed comparison of the flipped bytes.
    const __m128i control = _mm_cmplt_epi8(_mm_xor_si128(bytes, _mm_set1_epi8(static_cast<char>(0x80))),
                                           _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80)));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))), control);
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}

/// The place of the first special byte of sixteen by their masks (16 for
/// none); ORs into `seen` whether a byte before it is above ASCII.
inline unsigned first_special(unsigned special_mask, unsigned high_mask, uint64_t& seen) {
    const unsigned at = special_mask != 0 ? static_cast<unsigned>(__builtin_ctz(special_mask)) : 16;
    if (high_mask & ((1u << at) - 1))
        seen |= 0x80;
    return at;
}
#endif

/// A text of at most sixteen bytes loaded as two words without reading past
/// it: for eight bytes or more the first and the last eight (overlapping),
/// below that the missing bytes are spaces, which are plain.
struct ShortText {
    uint64_t first = 0;
    uint64_t last = 0;
    size_t size = 0;
};

inline ShortText load_short(const char* p, size_t n) {
    constexpr uint64_t spaces = 0x2020202020202020ull;
    ShortText text;
    text.size = n;
    if (n >= 8) {
        std::memcpy(&text.first, p, 8);
        std::memcpy(&text.last, p + n - 8, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        text.first = (spaces << 32) | a;
        text.last = (spaces << 32) | b;
    } else {
        text.first = spaces;
        for (size_t i = 0; i < n; ++i)
            text.first = (text.first & ~(0xFFull << (8 * i))) | (uint64_t{static_cast<unsigned char>(p[i])} << (8 * i));
        text.last = text.first;
    }
    return text;
}

/// The length of the run of plain bytes at `begin`; ORs the run's bytes into
/// `seen`, so `seen & 0x80...80` tells whether any was above ASCII. (Of a run
/// that ends within sixteen bytes of `end`, bytes after it may be ORed in
/// too: `seen` only decides whether a text is checked for UTF-8.)
inline size_t plain_run(const char* begin, const char* end, uint64_t& seen) {
    const char* p = begin;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the CPU has the instructions (every
    // x86-64 does); the end of the run is then known without a byte loop.
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned at = first_special(special_bytes(bytes), static_cast<unsigned>(_mm_movemask_epi8(bytes)), seen);
        if (at < 16)
            return static_cast<size_t>(p - begin) + at;
        p += 16;
    }
    if (p == end)
        return static_cast<size_t>(p - begin);
    if (end - begin >= 16) {
        // The last sixteen bytes, overlapping ones already found plain,
        // whose bits are shifted off.
        const char* const last = end - 16;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
        const auto shift = static_cast<unsigned>(p - last);
        const unsigned at = first_special(special_bytes(bytes) >> shift,
                                          static_cast<unsigned>(_mm_movemask_epi8(bytes)) >> shift, seen);
        if (at < 16)
            return static_cast<size_t>(p - begin) + at;
        return static_cast<size_t>(end - begin);
    }
    // A text shorter than sixteen bytes, as two words in one vector.
    const auto n = static_cast<size_t>(end - p);
    const ShortText text = load_short(p, n);
    seen |= text.first | text.last;
    const unsigned special_mask =
        special_bytes(_mm_set_epi64x(static_cast<long long>(text.last), static_cast<long long>(text.first)));
    if (special_mask == 0)
        return static_cast<size_t>(end - begin);
    // Bits 0 to 7 are the first word's bytes, 8 to 15 the last word's: the
    // last eight bytes, or for a text below eight the last four.
    size_t at = static_cast<size_t>(__builtin_ctz(special_mask));
    if (n >= 8 && at >= 8)
        at = n - 16 + at;
    else if (n >= 4 && n < 8 && at >= 8)
        at = n - 12 + at;
    return static_cast<size_t>(p - begin) + at;
#else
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
#endif
}

/// Stores a loaded short text's bytes (and nothing else) at `out`.
inline char* store_short(char* out, const ShortText& text) {
    const size_t n = text.size;
    if (n >= 8) {
        std::memcpy(out, &text.first, 8);
        std::memcpy(out + n - 8, &text.last, 8);
    } else if (n >= 4) {
        const auto a = static_cast<uint32_t>(text.first);
        const auto b = static_cast<uint32_t>(text.last);
        std::memcpy(out, &a, 4);
        std::memcpy(out + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>(text.first >> (8 * i));
    }
    return out + n;
}

/// Copies `n` bytes, reading and writing no others, without a call for the
/// lengths texts mostly have: a short text as its two words, a longer one in
/// moves of sixteen bytes, the last ending exactly at its end.
inline void copy_text(char* out, const char* in, size_t n) {
    if (n < 16) {
        store_short(out, load_short(in, n));
        return;
    }
    if (n > 256) {
        std::memcpy(out, in, n);
        return;
    }
    for (size_t i = 0; i + 16 < n; i += 16)
        std::memcpy(out + i, in + i, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
}

/// Whether a loaded short text is all plain bytes; ORs them into `seen`.
inline bool short_is_plain(const ShortText& text, uint64_t& seen) {
    seen |= text.first | text.last;
#if defined(__SSE2__)
    // Both words in one vector: fewer steps than the word-wise test.
    return special_bytes(_mm_set_epi64x(static_cast<long long>(text.last), static_cast<long long>(text.first))) == 0;
#else
    return (has_special_byte(text.first) | has_special_byte(text.last)) == 0;
#endif
}

inline bool any_above_ascii(uint64_t seen) {
    return (seen & 0x8080808080808080ull) != 0;
}

} // namespace omba::json::internal
