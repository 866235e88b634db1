#pragma once

// Sealing a Windows disk once the household holds Omba's BitLocker recovery
// key: every other recovery key and startup key is removed, kept aside until
// the seal holds, so only the household's key opens the disk outside Windows.

#include "davidudu/lockdown/plan.h"

namespace omba::lockdown {

/// Backs up the other recovery keys, removes them and the startup keys, and
/// records the seal; the recovery key reaches each script on standard input.
Plan build_seal_plan(const LockdownPaths& paths);

} // namespace omba::lockdown
