#include "base/text/chars.h"

#include "base/text/utf8_internal.h"

namespace omba::text {

using detail::bytes_of;
using detail::decode_at;

size_t count_chars(std::string_view text) {
    const unsigned char* p = bytes_of(text);
    const unsigned char* end = p + text.size();
    size_t count = 0;
    while (p < end) {
        // Runs of ASCII are the common case: count eight bytes at a time while
        // none of them has its high bit set.
        while (end - p >= 8) {
            uint64_t word;
            __builtin_memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
            count += 8;
        }
        if (p == end)
            break;
        p += *p < 0x80 ? 1 : decode_at(p, end).length;
        ++count;
    }
    return count;
}

std::string_view first_chars(std::string_view text, size_t n) {
    const unsigned char* begin = bytes_of(text);
    const unsigned char* end = begin + text.size();
    const unsigned char* p = begin;
    for (; n > 0 && p < end; --n)
        p += *p < 0x80 ? 1 : decode_at(p, end).length;
    return text.substr(0, static_cast<size_t>(p - begin));
}

std::string cut_chars(std::string_view text, size_t max_chars) {
    if (max_chars == 0)
        return {};
    std::string_view kept = first_chars(text, max_chars);
    if (kept.size() == text.size())
        return to_valid_utf8(text);
    std::string out = to_valid_utf8(first_chars(kept, max_chars - 1));
    out += kEllipsis;
    return out;
}

} // namespace omba::text
