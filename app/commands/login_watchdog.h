#pragma once

// The Duvire's own login watchdog (a per-user launchd agent that keeps the
// Duvire running where no Davidudu does), as the commands reach it: the
// platform's launchd agent unless another one is installed (tests install
// a scripted one).

#include <memory>
#include <string>

#include "base/result.h"

namespace omba::commands {

class LoginWatchdog {
public:
    virtual ~LoginWatchdog() = default;
    /// The managed agent is present, or the own agent is loaded.
    virtual bool is_running() = 0;
    /// The managed install's agent is present.
    virtual bool managed() = 0;
    /// Installs and loads the agent for the executable at `exe_path`.
    [[nodiscard]] virtual Status install(const std::string& exe_path) = 0;
    /// Unloads and removes the agent; never fails.
    virtual void uninstall() = 0;

protected:
    LoginWatchdog() = default;
};

/// Installs the watchdog the commands use; none puts the launchd agent back.
/// Safe from any thread.
void set_login_watchdog(std::shared_ptr<LoginWatchdog> watchdog);
/// The installed watchdog, or the launchd agent.
std::shared_ptr<LoginWatchdog> login_watchdog();

} // namespace omba::commands
