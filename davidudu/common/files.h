#pragma once

// The Davidudu's file writer. It runs as root in folders only root may
// change, so a temporary file is never followed through a link and never
// shared with an existing file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace omba::davidudu {

/// The temporary file beside `target`: its extension replaced by "tmp".
std::filesystem::path temporary_for(const std::filesystem::path& target);

/// Replaces `target` with `bytes`: the parent folder is created when missing;
/// the bytes go to `temporary_for(target)` (a stale one removed first, then
/// created exclusively, never through a link, mode 0600), which is flushed to
/// stable storage and renamed over the target. Errors read "{file}: {system
/// error}", naming the file concerned; the target is never half written.
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

/// Writes `texts` as a pretty JSON list of strings.
[[nodiscard]] Status write_json_file(const std::filesystem::path& target, const std::vector<std::string>& texts);

} // namespace omba::davidudu
