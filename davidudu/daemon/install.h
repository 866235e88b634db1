#pragma once

// The installer's verbs: "install" writes and loads the launchd jobs;
// "prepare-upgrade" announces the restart an upgrade causes and unlocks the
// installed files so the package can replace them.

#include "base/result.h"
#include "davidudu/daemon/args.h"
#include "davidudu/daemon/verb_io.h"

namespace omba::davidudu::daemon {

/// Stops at the first essential step that fails and leaves what it did so far;
/// a dry run records the commands instead of running them and prints them.
[[nodiscard]] Status install(const Args& args, VerbIo& io);

/// Writes the planned-restart window (15 minutes from now) and clears the
/// immutable flags; a dry run prints the commands it recorded.
[[nodiscard]] Status prepare_upgrade(const Args& args, VerbIo& io);

/// How long the restart window of an upgrade stays open.
inline constexpr int64_t kUpgradeWindowMs = 900000;

} // namespace omba::davidudu::daemon
