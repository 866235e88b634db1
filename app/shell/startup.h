#pragma once

// The Duvire's start-up: from the program's entry to the running event loop,
// and the handlers the shell calls for the life of the process (the setup
// hook, the bootstrap pass, the last-resort handlers that give the screen
// back before anything else).

#include "app/shell/app_context.h"
#include "app/shell/app_handle.h"
#include "app/shell/bridge_server.h"
#include "base/result.h"
#include "duvire/davidudu_client/attach.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace omba::shell {

class ShellRuntime;

/// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
/// The exit status when the application context cannot be built.
inline constexpr int kContextFailedExit = 101;
/// The bundle identifier the Duvire folder is named after.
inline constexpr std::string_view kBundleIdentifier = "com.omba.duvire";

/// Faults a test build can switch on from the command line, so that process
/// tests reach the paths a healthy program never takes.
struct TestSwitches {
    bool fail_context = false;  ///< building the application context throws
    bool throw_on_thread = false; ///< after start-up a named thread throws
    bool fail_monitor = false;    ///< monitoring refuses to start
    /// The Davidudu counts as installed although its executable is absent.
    bool davidudu_installed = false;
    /// Runs the system tools (launchctl) from this folder instead.
    std::optional<std::filesystem::path> tools;
};

struct StartOptions {
    /// The Duvire folder; none: the application-configuration folder under HOME.
    std::optional<std::filesystem::path> dir;
    /// A development run: the bridge's address and token are printed too.
    bool dev = false;
    /// The simulated desktop's control endpoint and the shell's test routes.
    std::optional<TestMode> test_mode;
    TestSwitches faults;
};

/// Installs the last-resort handlers: an exception escaping a named thread
/// and a terminating process first release the overlay's presentation
/// options, then report what escaped. The very first step of `run`.
void install_panic_hook();

/// "{home}/Library/Application Support/com.omba.duvire", or `dir` when given.
/// Fails with "no HOME to place the Duvire folder" without either.
[[nodiscard]] Result<std::filesystem::path> duvire_folder(const std::optional<std::filesystem::path>& dir,
                                                          const char* home);

/// The one line written on standard error for an attach outcome.
std::string attach_line(const Result<davidudu_client::Attached>& attached);

/// Once the event loop is ready: opens the Duvire, attaches it to the
/// Davidudu, makes the program a menu-bar application, installs the tray,
/// shows "main" while setup is incomplete and starts "omba-bootstrap".
[[nodiscard]] Status setup_hook(ShellRuntime& runtime, const AppContext& context, const AppHandle& app,
                                const StartOptions& options);

/// How monitoring is started (the monitor commands' start by default).
using MonitorStarter = std::function<Status(const AppHandle& app)>;

/// The body of "omba-bootstrap": monitoring when setup is complete, then the
/// household seat's sync.
void bootstrap_thread(AppHandle app, const MonitorStarter& start_monitor = {});

/// The whole start-up; answers the process's exit status.
int run(const StartOptions& options);

} // namespace omba::shell
