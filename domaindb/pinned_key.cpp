#include "domaindb/pinned_key.h"

#include <algorithm>

#include "base/crypto/crypto.h"

#ifndef OMBA_DOMAINDB_PUBLIC_KEY
#define OMBA_DOMAINDB_PUBLIC_KEY ""
#endif

namespace omba::domaindb {

std::optional<PinnedKey> pinned_key_from_hex(std::string_view hex) {
    std::optional<crypto::Bytes> bytes = crypto::from_hex(hex);
    PinnedKey key{};
    if (!bytes || bytes->size() != key.size())
        return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::optional<PinnedKey> built_in_pinned_key() {
    static const std::optional<PinnedKey> s_key = pinned_key_from_hex(OMBA_DOMAINDB_PUBLIC_KEY);
    return s_key;
}

} // namespace omba::domaindb
