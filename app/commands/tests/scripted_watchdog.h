#pragma once

// A login watchdog that answers as the test sets it and keeps what it was asked.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/login_watchdog.h"

namespace omba::commands::testing {

class ScriptedWatchdog final : public LoginWatchdog {
public:
    bool is_running() override {
        ++asked;
        return running;
    }
    bool managed() override {
        ++asked;
        return is_managed;
    }
    Status install(const std::string& exe_path) override {
        std::lock_guard lock(m_mutex);
        if (!refusal.empty())
            return Error(refusal);
        installed.push_back(exe_path);
        running = true;
        return ok();
    }
    void uninstall() override {
        ++uninstalls;
        running = false;
    }

    std::atomic<bool> running{false};
    std::atomic<bool> is_managed{false};
    std::atomic<int> asked{0};
    std::atomic<int> uninstalls{0};
    std::string refusal;               // set before the call it refuses
    std::vector<std::string> installed; // guarded by m_mutex while calls run

private:
    std::mutex m_mutex;
};

} // namespace omba::commands::testing
