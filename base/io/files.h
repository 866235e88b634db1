#pragma once

#include "base/result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace omba::io {

/// Carried as `Error::kind` so callers can tell a missing file from a bad one.
/// The texts name no path: a failure of the system is its own message
/// ("Permission denied"), and the caller adds which file it was about where it
/// reports one.
enum class IoError { NotFound = 1, TooLarge, NotRegular, Other };

/// Told when the folder could not be synced after the rename: the target
/// already holds the new content, so the write counts as done, but a power
/// loss may still bring back the old one.
using UnsyncedFolder = std::function<void(const Error& reason)>;

/// Replaces `target` with exactly `bytes`, all or nothing: missing parent
/// folders are created (mode 0777 less the umask), the bytes go to the
/// temporary file `temporary_path(target)` (created exclusively, never through
/// a link, mode 0600), which is synced, renamed over the target, and the folder
/// is synced. Writers of the same temporary name within the process take turns.
/// After a crash the target holds the old or the new content. Once the rename
/// has happened the write has happened: a failed folder sync is handed to
/// `unsynced` and the write still succeeds.
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  const UnsyncedFolder& unsynced = {});

/// The temporary file beside `target`: its extension replaced by "tmp"
/// and the process id ("duvire.json" in process 4242 gives "duvire.tmp4242").
std::filesystem::path temporary_path(const std::filesystem::path& target);

/// Removes the temporaries of `target` that writers which are no longer
/// running left behind (a writer killed mid-write leaves its
/// "{stem}.tmp{pid}"). A temporary whose process still runs, ours included,
/// may be mid-write and is left alone, as is anything that is not a regular
/// file or a link. Answers how many were removed; a removal that fails is
/// skipped, since a leftover costs only its space.
std::size_t remove_stale_temporaries(const std::filesystem::path& target);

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

namespace testing {

/// Makes the next folder sync of a replacement fail with `error` (an errno
/// value), as a failing disk would; for the tests of the callers.
void fail_next_folder_sync(int error);

} // namespace testing

} // namespace omba::io
