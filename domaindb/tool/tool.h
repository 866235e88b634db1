#pragma once

// The verbs of omba-domaindb and what they share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "domaindb/device_db.h"

namespace omba::domaindb::tool {

/// The kind of a failure that is the caller's wording, not the data: main
/// answers it with status 2 and the usage.
enum class UsageError { Usage = 1 };

/// Everything the command line can say; each verb reads what it needs.
struct Arguments {
    std::string verb;
    std::vector<std::string> positional;
    std::optional<std::string> tier;
    std::optional<std::string> built_at;
    std::optional<std::string> signing_seed;
    std::optional<std::string> public_key;
    bool allow_empty = false;
};

/// The usage text `--help` prints.
std::string usage();

/// Each verb prints its answer to standard output; a failure is returned
/// for main to print. `lookup` answers false when some argument was neither
/// a host nor a URL.
[[nodiscard]] Status run_build(const Arguments& arguments);
[[nodiscard]] Status run_info(const Arguments& arguments);
[[nodiscard]] Result<bool> run_lookup(const Arguments& arguments);

/// The key to check signatures with: `--public-key`, else the build's own.
[[nodiscard]] Result<std::optional<PinnedKey>> checking_key(const Arguments& arguments);

/// Text from a list, a file or the command line made safe for a terminal:
/// control bytes, bytes that are not UTF-8 and the C1 controls become
/// escapes ("\t", "\x1b", "\u{9b}"); everything else is kept.
std::string printable(std::string_view text);

} // namespace omba::domaindb::tool
