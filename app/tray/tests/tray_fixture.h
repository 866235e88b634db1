#pragma once

// The tray's tests' stand-ins: a Duvire whose answers the test sets, a shell
// that records what it was asked, click threads the test can join, and the
// real overlay brought down between tests.

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/tray/tray.h"
#include "base/json/writer.h"
#include "native/omba_native.h"
#include "native/sim/desktop.h"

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

/// The shell side: what the tray asked of it, in order.
class FakeShell final : public TrayShell {
public:
    void show_main_window() override { record("show"); }
    void emit(std::string_view event, json::Value payload) override {
        record(std::string(event) + " " + json::write_compact(payload));
    }
    void exit(int code) override { record("exit " + std::to_string(code)); }
    void menu_changed(const TrayMenu&) override {
        std::lock_guard lock(m_mutex);
        ++m_changes;
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_calls, {});
    }
    int changes() {
        std::lock_guard lock(m_mutex);
        return m_changes;
    }

private:
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls; // guarded by m_mutex
    int m_changes = 0;                // guarded by m_mutex
};

/// Click threads the test can join, or a system that refuses new threads.
struct Threads {
    ThreadStarter starter() {
        return [this](std::string name, std::function<void()> body) -> Status {
            if (refuse)
                return Error("could not start thread " + name + ": Resource temporarily unavailable");
            std::thread started = OMBA_TRY(thread::spawn(std::move(name), std::move(body)));
            std::lock_guard lock(mutex);
            running.push_back(std::move(started));
            return ok();
        };
    }
    void join() {
        std::vector<std::thread> all;
        {
            std::lock_guard lock(mutex);
            all.swap(running);
        }
        for (std::thread& t : all)
            t.join();
    }
    ~Threads() { join(); }

    bool refuse = false;
    std::mutex mutex;
    std::vector<std::thread> running;
};

/// Takes down whatever the overlay shows (a lock by moving past its end).
inline void bring_down_overlay() {
    native::sim::sync_main();
    native::sim::advance_uptime(200000);
    omba_overlay_release();
    native::sim::sync_main();
    (void)omba_overlay_take_release();
}

} // namespace omba::tray::testing
