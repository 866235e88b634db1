#include "base/text/utf8.h"

#include "base/text/utf8_internal.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace omba::text {

using detail::bytes_of;
using detail::decode_at;

namespace {

// Strict UTF-8 as a state machine for a yes or no: each state is a multiple
// of six, and the row of a byte holds, six bits at each state's place, the
// state that byte leads to from there. A byte then costs one load and one
// shift, with no branch on what it is: the texts checked most are short
// ones that mix sequences of every length, where a decoder's branches guess
// wrong. Rejecting is a state no byte leads out of.
enum Utf8State : uint8_t {
    kRejected = 0,
    kComplete = 6,
    kOneMore = 12,   // one continuation byte still to come
    kTwoMore = 18,   // two
    kThreeMore = 24, // three
    kAfterE0 = 30,   // A0..BF next: no overlong form
    kAfterED = 36,   // 80..9F next: no surrogate
    kAfterF0 = 42,   // 90..BF next: no overlong form
    kAfterF4 = 48,   // 80..8F next: nothing past U+10FFFF
};

constexpr std::array<uint64_t, 256> utf8_rows() {
    std::array<uint64_t, 256> rows{};
    // Bytes `first` to `last` lead from state `from` to `to`.
    auto step = [&rows](Utf8State from, unsigned first, unsigned last, Utf8State to) {
        for (unsigned byte = first; byte <= last; ++byte)
            rows[byte] |= uint64_t{to} << from;
    };
    step(kComplete, 0x00, 0x7F, kComplete);
    step(kComplete, 0xC2, 0xDF, kOneMore);
    step(kComplete, 0xE0, 0xE0, kAfterE0);
    step(kComplete, 0xE1, 0xEC, kTwoMore);
    step(kComplete, 0xED, 0xED, kAfterED);
    step(kComplete, 0xEE, 0xEF, kTwoMore);
    step(kComplete, 0xF0, 0xF0, kAfterF0);
    step(kComplete, 0xF1, 0xF3, kThreeMore);
    step(kComplete, 0xF4, 0xF4, kAfterF4);
    step(kOneMore, 0x80, 0xBF, kComplete);
    step(kTwoMore, 0x80, 0xBF, kOneMore);
    step(kThreeMore, 0x80, 0xBF, kTwoMore);
    step(kAfterE0, 0xA0, 0xBF, kOneMore);
    step(kAfterED, 0x80, 0x9F, kOneMore);
    step(kAfterF0, 0x90, 0xBF, kTwoMore);
    step(kAfterF4, 0x80, 0x8F, kTwoMore);
    return rows;
}

constexpr std::array<uint64_t, 256> kUtf8Rows = utf8_rows();

constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t load_word(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

} // namespace

DecodedScalar decode_scalar(std::string_view bytes, size_t offset) {
    if (offset >= bytes.size())
        return {};
    const unsigned char* begin = bytes_of(bytes);
    return decode_at(begin + offset, begin + bytes.size());
}

size_t find_invalid_utf8(std::string_view bytes) {
    const unsigned char* begin = bytes_of(bytes);
    const unsigned char* end = begin + bytes.size();
    const unsigned char* p = begin;
    while (p < end) {
        if (*p < 0x80) {
            // Skip ASCII eight bytes at a time while no byte has its high bit set.
            while (end - p >= 8 && (load_word(p) & kHighBits) == 0)
                p += 8;
            while (p < end && *p < 0x80)
                ++p;
            continue;
        }
        DecodedScalar step = decode_at(p, end);
        if (!step.valid)
            return static_cast<size_t>(p - begin);
        p += step.length;
    }
    return std::string_view::npos;
}

bool is_valid_utf8(std::string_view bytes) {
    const unsigned char* p = bytes_of(bytes);
    const unsigned char* const end = p + bytes.size();
    uint64_t state = kComplete;
    while (end - p >= 8) {
        // Eight ASCII bytes between characters leave the state as it is.
        const uint64_t word = load_word(p);
        if ((word & kHighBits) != 0 || state != kComplete) {
            for (int i = 0; i < 8; ++i)
                state = kUtf8Rows[p[i]] >> (state & 63);
            state &= 63;
        }
        p += 8;
    }
    for (; p < end; ++p)
        state = kUtf8Rows[*p] >> (state & 63);
    return (state & 63) == kComplete;
}

Status check_utf8(std::string_view bytes) {
    size_t bad = find_invalid_utf8(bytes);
    if (bad == std::string_view::npos)
        return ok();
    return Error(fmt::format("invalid UTF-8 at byte {}", bad), TextError::InvalidUtf8);
}

Result<std::u32string> decode_utf8(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    const unsigned char* begin = bytes_of(bytes);
    const unsigned char* end = begin + bytes.size();
    for (const unsigned char* p = begin; p < end;) {
        DecodedScalar step = decode_at(p, end);
        if (!step.valid)
            return Error(fmt::format("invalid UTF-8 at byte {}", p - begin), TextError::InvalidUtf8);
        out += step.scalar;
        p += step.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    detail::append_scalar(out, is_scalar_value(c) ? c : kReplacementCharacter);
}

std::string encode_utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

std::string encode_utf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        append_utf8(out, c);
    return out;
}

std::string to_valid_utf8(std::string_view bytes) {
    const size_t first_bad = find_invalid_utf8(bytes);
    if (first_bad == std::string_view::npos)
        return std::string(bytes); // the common case: one fast scan, one copy
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes.substr(0, first_bad));
    const unsigned char* end = bytes_of(bytes) + bytes.size();
    for (const unsigned char* p = bytes_of(bytes) + first_bad; p < end;) {
        DecodedScalar step = decode_at(p, end);
        if (step.valid)
            out.append(reinterpret_cast<const char*>(p), step.length);
        else
            detail::append_scalar(out, kReplacementCharacter);
        p += step.length;
    }
    return out;
}

} // namespace omba::text
