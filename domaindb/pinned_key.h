#pragma once

#include <optional>
#include <string_view>

#include "domaindb/device_db.h"

namespace omba::domaindb {

/// The key compiled into this build (CMake option OMBA_DOMAINDB_PUBLIC_KEY,
/// 64 hex digits), or none when the build names no key. Never read from the
/// environment or a file a person could edit.
std::optional<PinnedKey> built_in_pinned_key();

/// 64 hex digits (either case) as a key; none for anything else.
std::optional<PinnedKey> pinned_key_from_hex(std::string_view hex);

} // namespace omba::domaindb
