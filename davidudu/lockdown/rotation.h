#pragma once

// Plans for a Mac where Lockdown is on: a fresh duvire password, and the way
// out (break-glass).

#include <string>
#include <string_view>

#include "base/result.h"
#include "davidudu/lockdown/execute.h"
#include "davidudu/lockdown/plan.h"
#include "davidudu/platform/facts.h"

namespace omba::lockdown {

/// Stages, sets and commits a new duvire password (three steps).
Plan build_rotate_plan(const LockdownPaths& paths);

/// Gives the person their rights back and removes the duvire, the delegation
/// and the duvire password; refused without a duvire account.
[[nodiscard]] Result<Plan> build_break_glass_plan(const platform::Facts& facts, const LockdownPaths& paths);

/// A Windows PowerShell command: the fixed BitLocker preamble followed by
/// `script`; the recovery key reaches it only on standard input.
Command powershell_command(std::string_view script);

/// A staged password that already works is the account's real password: an
/// earlier rotation changed it and stopped before committing. Commits it
/// (duvire.key.new becomes duvire.key) and answers true; false when there is
/// nothing to commit.
[[nodiscard]] Result<bool> commit_interrupted_rotation(const LockdownPaths& paths, StepRunner& runner);

/// The whole rotation: an interrupted one is committed first, so staging never
/// overwrites the only working password; then the rotation plan runs with the
/// current password from duvire.key and `new_password`.
[[nodiscard]] Result<Outcome> rotate_duvire_password(const LockdownPaths& paths, StepRunner& runner,
                                                     std::string new_password);

} // namespace omba::lockdown
