#include "base/text/case_mapping.h"

#include "base/text/chars.h"
#include "base/text/utf8_internal.h"

#include <cstdint>

namespace omba::text {

using detail::append_scalar;
using detail::bytes_of;
using detail::decode_at;

namespace {

struct CaseEntry {
    int32_t lower_delta;
    int32_t upper_delta;
    uint16_t lower_special;
    uint16_t upper_special;
    uint8_t flags;
};

struct CaseSpecial {
    uint16_t offset;
    uint16_t length;
};

#include "base/text/unicode_case_data.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr std::string_view kSmallSigma = "\u03C3";
constexpr std::string_view kFinalSigma = "\u03C2";

enum class Direction { Lower, Upper };

/// `c` must be at most U+10FFFF.
const CaseEntry& entry_of(char32_t c) {
    constexpr uint32_t kIndexMask = (1u << kCaseIndexBits) - 1;
    constexpr uint32_t kDataMask = (1u << kCaseDataBits) - 1;
    const uint32_t index_block = kCaseTop[c >> (kCaseDataBits + kCaseIndexBits)];
    const uint32_t data_block = kCaseIndex[(index_block << kCaseIndexBits) | ((c >> kCaseDataBits) & kIndexMask)];
    return kCaseEntries[kCaseData[(data_block << kCaseDataBits) | (c & kDataMask)]];
}

bool ignorable(const CaseEntry& e) {
    return (e.flags & kCaseIgnorableFlag) != 0;
}

bool cased(const CaseEntry& e) {
    return (e.flags & kCasedFlag) != 0;
}

void append_mapping(std::string& out, char32_t c, const CaseEntry& e, Direction direction) {
    const uint16_t special = direction == Direction::Lower ? e.lower_special : e.upper_special;
    if (special != 0) {
        const CaseSpecial& s = kCaseSpecials[special - 1];
        out.append(kCaseSpecialBytes + s.offset, s.length);
        return;
    }
    const int32_t delta = direction == Direction::Lower ? e.lower_delta : e.upper_delta;
    append_scalar(out, static_cast<char32_t>(static_cast<int32_t>(c) + delta));
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kOnes = 0x0101010101010101ull;

bool all_ascii(const unsigned char* p) {
    uint64_t word;
    __builtin_memcpy(&word, p, 8);
    return (word & kHighBits) == 0;
}

// Appends a run of ASCII bytes with the letters of one case changed to the
// other, eight bytes at a time: in each byte, adding (0x80 - first) sets the
// high bit from `first` on and adding (0x80 - last - 1) from past `last` on,
// so the two differ exactly for the letters. No byte is above 0x7F, so no
// addition carries into the next byte.
void append_ascii_run(std::string& out, const unsigned char* from, const unsigned char* to, Direction direction) {
    const size_t start = out.size();
    const size_t length = static_cast<size_t>(to - from);
    out.resize(start + length);
    unsigned char* dst = reinterpret_cast<unsigned char*>(out.data()) + start;
    const unsigned char first = direction == Direction::Lower ? 'A' : 'a';
    const uint64_t from_first = (0x80 - first) * kOnes;
    const uint64_t past_last = (0x80 - first - 26) * kOnes;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        __builtin_memcpy(&word, from + i, 8);
        const uint64_t letters = ((word + from_first) ^ (word + past_last)) & kHighBits;
        word ^= letters >> 2;
        __builtin_memcpy(dst + i, &word, 8);
    }
    for (; i < length; ++i) {
        const unsigned char c = from[i];
        dst[i] = static_cast<unsigned char>(c - first) < 26 ? c ^ 0x20 : c;
    }
}

// Final_Sigma looks back for a cased letter with only case-ignorable characters
// in between. A character that is both counts as case-ignorable, as in ICU.
// The lower-casing loop keeps that answer up to date instead of looking back:
// this updates it for one character.
bool still_after_cased(bool after_cased, const CaseEntry& e) {
    return ignorable(e) ? after_cased : cased(e);
}

bool followed_by_cased(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
        DecodedScalar step = decode_at(p, end);
        const CaseEntry& e = entry_of(step.scalar);
        if (!ignorable(e))
            return cased(e);
        p += step.length;
    }
    return false;
}

std::string map_case(std::string_view text, Direction direction) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    const unsigned char* p = bytes_of(text);
    const unsigned char* end = p + text.size();
    bool after_cased = false; // the last character that is not case-ignorable was cased
    while (p < end) {
        if (*p < 0x80) {
            const unsigned char* run = p;
            while (end - p >= 8 && all_ascii(p))
                p += 8;
            while (p < end && *p < 0x80)
                ++p;
            append_ascii_run(out, run, p, direction);
            if (direction == Direction::Lower) {
                // Only the run's last character that is not case-ignorable matters.
                for (const unsigned char* q = p; q > run;) {
                    const CaseEntry& e = entry_of(*--q);
                    if (!ignorable(e)) {
                        after_cased = cased(e);
                        break;
                    }
                }
            }
            continue;
        }
        DecodedScalar step = decode_at(p, end);
        const CaseEntry& e = entry_of(step.scalar);
        if (direction == Direction::Lower && step.scalar == kCapitalSigma) {
            const bool final = after_cased && !followed_by_cased(p + step.length, end);
            out += final ? kFinalSigma : kSmallSigma;
        } else {
            append_mapping(out, step.scalar, e, direction);
        }
        after_cased = still_after_cased(after_cased, e);
        p += step.length;
    }
    return out;
}

} // namespace

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = to_ascii_lower(c);
    return out;
}

std::string to_lower(std::string_view text) {
    return map_case(text, Direction::Lower);
}

std::string to_upper(std::string_view text) {
    return map_case(text, Direction::Upper);
}

std::string upper_first(std::string_view text) {
    std::string_view first = first_chars(text, 1);
    std::string out = to_upper(first);
    out += to_valid_utf8(text.substr(first.size()));
    return out;
}

bool includes_ci(std::string_view haystack, std::string_view needle) {
    if (needle.empty())
        return true;
    return to_lower(haystack).find(to_lower(needle)) != std::string::npos;
}

char32_t simple_lower(char32_t c) {
    if (c > 0x10FFFF)
        return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + entry_of(c).lower_delta);
}

char32_t simple_upper(char32_t c) {
    if (c > 0x10FFFF)
        return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + entry_of(c).upper_delta);
}

bool is_cased(char32_t c) {
    return c <= 0x10FFFF && cased(entry_of(c));
}

bool is_case_ignorable(char32_t c) {
    return c <= 0x10FFFF && ignorable(entry_of(c));
}

std::string_view case_tables_unicode_version() {
    return kUnicodeVersion;
}

} // namespace omba::text
