#pragma once

#include <string_view>

#include "base/result.h"
#include "domaindb/database_builder.h"

namespace omba::domaindb {

/// Reads a hand-kept host list into a builder. One entry a line:
/// "host<TAB>categories", the categories built-in names joined by ",". A host
/// followed by "/path" makes a path row instead. Blank lines and lines
/// starting with "#" are skipped. The first bad line stops the reading with
/// "line {}: {}".
[[nodiscard]] Status read_host_list(std::string_view text, DatabaseBuilder& builder);

} // namespace omba::domaindb
