#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace omba::mirel {

/// The SHA-256 (lower-case hex) of what `fd` reads from where it stands, in
/// pieces of 256 KiB, reading at most `limit` bytes; `read` is told how many
/// came. A read error fails with the system's text.
[[nodiscard]] Result<std::string> sha256_of(int fd, uint64_t limit, uint64_t& read);

} // namespace omba::mirel
