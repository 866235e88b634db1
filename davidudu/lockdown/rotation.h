#pragma once

// Plans for a Mac where Lockdown is on: a fresh duvire password, and the way
// out (break-glass).

#include <filesystem>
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

/// The text of a Lockdown key file ("duvire.key", "bitlocker.key") with white
/// space trimmed at both ends; the read failure, or "{path}: empty" when only
/// white space is there.
[[nodiscard]] Result<std::string> read_key_file(const std::filesystem::path& path);

/// A "duvire.key.new" left by an earlier rotation may hold the account's only
/// working password: that rotation changed it and stopped before committing.
/// A staged password that is proven to work is committed (it becomes
/// duvire.key) and the answer is true. The answer is false when there is
/// nothing staged, or when the password in duvire.key is proven to work, so
/// the leftover may be replaced. Otherwise neither password is proven (a check
/// that could not run proves nothing) and the error says so; both files stay.
[[nodiscard]] Result<bool> commit_interrupted_rotation(const LockdownPaths& paths, StepRunner& runner);

/// The whole rotation: an interrupted one is settled first, so staging never
/// overwrites the only working password; then the rotation plan runs with the
/// current password from duvire.key and `new_password`.
[[nodiscard]] Result<Outcome> rotate_duvire_password(const LockdownPaths& paths, StepRunner& runner,
                                                     std::string new_password);

} // namespace omba::lockdown
