#include "app/commands/login_watchdog.h"

#include <mutex>

namespace omba::commands {

namespace {

class NoWatchdog final : public LoginWatchdog {
public:
    bool is_running() override { return false; }
    bool managed() override { return false; }
    Status install(const std::string&) override { return Error("the login watchdog is not part of this build"); }
    void uninstall() override {}
};

std::mutex s_mutex;
std::shared_ptr<LoginWatchdog> s_watchdog; // guarded by s_mutex; none: the stand-in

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
    static const std::shared_ptr<LoginWatchdog> stand_in = std::make_shared<NoWatchdog>();
    return stand_in;
}

} // namespace omba::commands
