#include "app/commands/login_watchdog.h"

#include <mutex>

#include "app/platform/macos/watchdog.h"

namespace omba::commands {

namespace {

// The per-user launchd agent, with the system's tools and HOME as they are
// at each call.
class LaunchAgent final : public LoginWatchdog {
public:
    bool is_running() override { return platform::macos::watchdog::is_running(); }
    bool managed() override { return platform::macos::watchdog::managed(); }
    Status install(const std::string& exe_path) override { return platform::macos::watchdog::install(exe_path); }
    void uninstall() override { platform::macos::watchdog::uninstall(); }
};

std::mutex s_mutex;
std::shared_ptr<LoginWatchdog> s_watchdog; // guarded by s_mutex; none: the launchd agent

} // namespace

void set_login_watchdog(std::shared_ptr<LoginWatchdog> watchdog) {
    std::lock_guard lock(s_mutex);
    s_watchdog.swap(watchdog);
}

std::shared_ptr<LoginWatchdog> login_watchdog() {
    {
        std::lock_guard lock(s_mutex);
        if (s_watchdog)
            return s_watchdog;
    }
    static const std::shared_ptr<LoginWatchdog> agent = std::make_shared<LaunchAgent>();
    return agent;
}

} // namespace omba::commands
