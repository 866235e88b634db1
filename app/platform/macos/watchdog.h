#pragma once

// The per-user launchd agent that starts the Duvire at login and again after
// any exit that is not a clean one. Nothing is kept between calls: each one
// looks at the agents folder and asks launchctl afresh.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runner/runner.h"

namespace omba::platform::macos::watchdog {

/// The agent this module writes and removes.
inline constexpr std::string_view kLabel = "com.omba.agent";
/// The agent of a managed installation, which the Duvire never writes.
inline constexpr std::string_view kManagedLabel = "com.omba.duvire";
inline constexpr std::string_view kNoHome = "no HOME to place the LaunchAgent";

/// Where the agents folder is and how launchctl is reached. Tests point the
/// tool map at a fake launchctl and HOME at a temporary folder.
struct Host {
    runner::ToolPaths tools = runner::ToolPaths::system();
    /// The person's home folder; none when HOME is unset or empty.
    std::optional<std::filesystem::path> home;
    /// How long one launchctl call may take before it is stopped.
    std::chrono::milliseconds timeout = runner::kDefaultTimeout;

    /// The system's tools and HOME as the environment holds it now.
    static Host system();
};

/// The person's numeric user id, from the process's own credentials.
std::string uid();

/// "~/Library/LaunchAgents/com.omba.agent.plist"; none without HOME.
std::optional<std::filesystem::path> plist_path(const Host& host = Host::system());

/// The managed installation's agent file is present.
bool managed(const Host& host = Host::system());

/// The watchdog counts as active: a managed installation, or launchctl can
/// print the agent in the person's GUI domain.
bool is_running(const Host& host = Host::system());

/// Writes the agent for `exe` and loads it (bootstrap, falling back to
/// `load -w`). With a managed installation it removes its own agent instead
/// and succeeds. Fails with `kNoHome`, the system's text for a folder or file
/// that cannot be written, or launchctl's failure to start or to finish.
[[nodiscard]] Status install(std::string_view exe, const Host& host = Host::system());

/// Boots the agent out and deletes its file; neither failure matters.
void uninstall(const Host& host = Host::system());

/// The agent's property list for `exe`, every text XML-escaped. Fails for a
/// text no property list can carry (ill-formed UTF-8, control characters).
[[nodiscard]] Result<std::string> agent_plist(std::string_view exe);

} // namespace omba::platform::macos::watchdog
