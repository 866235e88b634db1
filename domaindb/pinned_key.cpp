#include "domaindb/pinned_key.h"

#ifndef OMBA_DOMAINDB_PUBLIC_KEY
#define OMBA_DOMAINDB_PUBLIC_KEY ""
#endif

namespace omba::domaindb {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<PinnedKey> pinned_key_from_hex(std::string_view hex) {
    PinnedKey key{};
    if (hex.size() != key.size() * 2)
        return std::nullopt;
    for (size_t i = 0; i < key.size(); ++i) {
        int high = hex_digit(hex[2 * i]);
        int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        key[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return key;
}

std::optional<PinnedKey> built_in_pinned_key() {
    static const std::optional<PinnedKey> s_key = pinned_key_from_hex(OMBA_DOMAINDB_PUBLIC_KEY);
    return s_key;
}

} // namespace omba::domaindb
