#include "base/text/utf8.h"

#include "base/text/utf8_internal.h"

#include <fmt/format.h>

namespace omba::text {

using detail::bytes_of;
using detail::decode_at;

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
            uint64_t word;
            while (end - p >= 8 && (__builtin_memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0))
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
    return find_invalid_utf8(bytes) == std::string_view::npos;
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
