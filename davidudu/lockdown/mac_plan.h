#pragma once

// The macOS Lockdown plan and the vocabulary the rotation, break-glass and
// audit plans share with it.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "davidudu/lockdown/plan.h"
#include "davidudu/platform/facts.h"

namespace omba::lockdown {

inline constexpr std::string_view kDuvireAccount = platform::kDuvireAccount;
inline constexpr std::string_view kDuvireFullName = "Omba Duvire";
inline constexpr std::string_view kDelegatesGroup = "omba-delegates";
inline constexpr std::string_view kDelegatesFullName = "Omba delegates";
inline constexpr std::array<std::string_view, 2> kExtraGroups{"_lpadmin", "_developer"};
/// The authorization rights delegated to the group, in order.
inline constexpr std::array<std::string_view, 9> kDelegatedRights{
    "system.preferences",
    "system.preferences.network",
    "system.preferences.printing",
    "system.preferences.energysaver",
    "system.preferences.sharing",
    "system.preferences.accessibility",
    "system.services.systemconfiguration.network",
    "com.apple.wifi",
    "system.device.dvd.setregion",
};
/// sysadminctl may take a while to create accounts or move tokens.
inline constexpr std::chrono::milliseconds kSysadminctlTimeout{120000};

/// Turns the facts into the Lockdown plan, or into the first refusal that applies.
[[nodiscard]] Result<Plan> build_mac_lockdown_plan(const platform::Facts& facts, const LockdownPaths& paths);

/// 24 random bytes as 48 lower-case hexadecimal digits.
[[nodiscard]] Result<std::string> generate_duvire_password();

/// Whether the account's password authenticates: dscl reads "-authonly",
/// the account and the password from its standard input (never its command
/// line) and answers an "Error" line when it does not.
Check password_check(std::string_view account, SecretKind secret);
Command admin_member_command(std::string_view account);
Command token_status_command(std::string_view account);
/// sysadminctl with these arguments; each secret among them becomes "-" (the
/// tool then asks for it) and its value is fed on standard input, in argument order.
Command sysadminctl_command(std::vector<Text> args);
Command dseditgroup_command(std::vector<std::string> args);

/// The delegated authorization rule written for `right`.
std::string delegated_rule(std::string_view right);
/// The marker file's text: one compact JSON object and a newline.
std::string lockdown_marker(std::string_view person);
/// "{} allow add_file,add_subdirectory" for the person.
std::string applications_entry(std::string_view person);

} // namespace omba::lockdown
