#pragma once

// A Duvire for the tray's tests: every answer is set by the test, every
// action is recorded.

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/tray/tray_duvire.h"

namespace omba::tray::testing {

inline constexpr int64_t kNow = 1'800'000'000'000;

/// A Duvire whose answers a test sets; every call it gets is counted.
class FakeDuvire final : public TrayDuvire {
public:
    config::DuvireConfig config() override {
        std::lock_guard lock(m_mutex);
        return settings;
    }
    monitor::MonitorStatus status() override {
        std::lock_guard lock(m_mutex);
        return monitor;
    }
    Status require_pause() override {
        std::lock_guard lock(m_mutex);
        ++pause_asks;
        if (throw_in_gate)
            throw std::runtime_error("gate lock");
        return pause_answer;
    }
    json::Value seat_status() override {
        std::lock_guard lock(m_mutex);
        return seat;
    }
    void pause(uint64_t minutes) override {
        std::lock_guard lock(m_mutex);
        calls.push_back("pause " + std::to_string(minutes));
        monitor.paused = true;
    }
    void resume() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("resume");
        monitor.paused = false;
    }
    void sync_now() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("sync");
    }
    Result<access::GateTicket> require(std::string_view action) override {
        std::lock_guard lock(m_mutex);
        calls.push_back("require " + std::string(action));
        if (!gate_open)
            return Error("locked: the settings are locked");
        return access::GateTicket{std::string(action), kNow, kNow + 60'000, "password", "mac"};
    }
    Status planned_stop(const access::GateTicket& ticket, int64_t until_ms) override {
        std::lock_guard lock(m_mutex);
        calls.push_back("planned_stop " + ticket.action + " " + std::to_string(until_ms));
        return stop_answer;
    }
    void stop_monitor() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("stop_monitor");
    }

    std::vector<std::string> taken_calls() {
        std::lock_guard lock(m_mutex);
        return std::exchange(calls, {});
    }

    // Set by tests before the tray reads them (or under the lock through the setters above).
    config::DuvireConfig settings = ready();
    monitor::MonitorStatus monitor = running();
    Status pause_answer = ok();
    json::Value seat;
    bool gate_open = true;
    Status stop_answer = ok();
    bool throw_in_gate = false;
    int pause_asks = 0;

    static config::DuvireConfig ready() {
        config::DuvireConfig c;
        c.setup_complete = true;
        c.decider.api_key = "sk-test";
        return c;
    }
    static monitor::MonitorStatus running() {
        monitor::MonitorStatus s;
        s.running = true;
        return s;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> calls;
};

} // namespace omba::tray::testing
