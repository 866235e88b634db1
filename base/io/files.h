#pragma once

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace omba::io {

/// Carried as `Error::kind` so callers can tell a missing file from a bad one.
/// The texts name no path: a failure of the system is its own message
/// ("Permission denied"), and the caller adds which file it was about where it
/// reports one.
enum class IoError { NotFound = 1, TooLarge, NotRegular, Other };

/// Replaces `target` with exactly `bytes`, all or nothing: missing parent
/// folders are created (mode 0777 less the umask), the bytes go to the
/// temporary file `temporary_path(target)` (created exclusively, never through
/// a link, mode 0600), which is synced, renamed over the target, and the folder
/// is synced. Writers of the same temporary name within the process take turns.
/// After a crash the target holds the old or the new content. A failure to
/// sync the folder is reported although the new content is already in place.
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

/// The temporary file beside `target`: its extension replaced by "tmp"
/// and the process id ("duvire.json" in process 4242 gives "duvire.tmp4242").
std::filesystem::path temporary_path(const std::filesystem::path& target);

/// Creates `folder` and its missing ancestors with `mode` (less the umask);
/// an existing folder is success.
[[nodiscard]] Status create_folders(const std::filesystem::path& folder, mode_t mode = 0777);

/// Reads a whole regular file; refuses one larger than `max_bytes` (kind
/// `TooLarge`) and anything that is not a regular file (kind `NotRegular`).
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

/// Copies `source` to `aside` (replacing an older copy, written atomically with
/// mode 0600) without touching `source`, so a file that did not read survives
/// the next save over it.
[[nodiscard]] Status copy_aside(const std::filesystem::path& source, const std::filesystem::path& aside);

} // namespace omba::io
