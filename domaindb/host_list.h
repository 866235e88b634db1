#pragma once

#include <string_view>

#include "base/result.h"
#include "domaindb/database_builder.h"

namespace omba::domaindb {

/// Reads a hand-kept host list into a builder. One entry a line: a target, a
/// tab, and built-in category names joined by ",". The target is written as
/// the Duvire's site lists take it: a host, a host behind any number of "*."
/// (the same thing: a database entry always covers the subdomains), or a URL
/// whose scheme, user information and port are dropped. A target with a
/// non-empty path ("example.test/videos", "https://example.test/videos/")
/// makes a path row instead. Blank lines and lines starting with "#" are
/// skipped. The first bad line stops the reading with "line {}: {}"; the
/// message quotes the line's own bytes, which the caller escapes for display.
[[nodiscard]] Status read_host_list(std::string_view text, DatabaseBuilder& builder);

} // namespace omba::domaindb
