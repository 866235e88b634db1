#pragma once

// The Duvire as the seat sees it, for the seat's tests: a real settings store
// in a fresh folder, a manual clock, a monitor status set by the test, counted
// re-arms, and the household stand-in on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/thread/thread.h"
#include "duvire/config/credential_store.h"
#include "duvire/config/tests/temp_folder.h"
#include "duvire/seat/sync.h"
#include "household/tests/household_server.h"

namespace omba::seat::testing {

inline constexpr const char* kToken = "tok-SECRET-9f3a";

inline json::Value parsed(std::string_view text) {
    return must(json::parse(text));
}

class TestHost final : public SeatHost {
public:
    TestHost()
        : m_store(m_folder.path() / "duvire.json", std::make_shared<config::MemoryCredentialStore>()),
          m_clock(std::make_shared<ManualSeatClock>()) {
        m_options.calls.allow_loopback_http = true;
        m_options.calls.timeout_ms = 10000;
        m_options.clock = m_clock;
    }

    config::ConfigStore& settings() override { return m_store; }
    SeatLink& link() override { return m_link; }
    const SeatOptions& seat_options() override { return m_options; }
    monitor::MonitorStatus monitor_status() override {
        *m_status_thread.lock() = thread::current_name();
        return status;
    }
    bool protection_applied() override { return true; }
    std::string app_version() override { return "1.4.2"; }
    void rearm() override { ++rearms; }

    ManualSeatClock& clock() { return *m_clock; }
    std::string status_thread() { return *m_status_thread.lock(); }
    std::string file() {
        std::ifstream in(m_store.path());
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    monitor::MonitorStatus status;
    std::atomic<int> rearms{0};

private:
    config::testing::TempFolder m_folder;
    config::ConfigStore m_store;
    SeatLink m_link;
    std::shared_ptr<ManualSeatClock> m_clock;
    SeatOptions m_options;
    thread::Guarded<std::string> m_status_thread;
};

class SeatSync : public ::testing::Test {
protected:
    void SetUp() override {
        server.setup(parsed(R"({"seats":{"seat-1":"tok-SECRET-9f3a"}})"));
        host = std::make_shared<TestHost>();
    }
    void pair(std::optional<config::CloudPolicyMeta> policy = config::CloudPolicyMeta{}) {
        ASSERT_TRUE(host->settings()
                        .update([&](config::DuvireConfig& s) {
                            s.seat = config::SeatConfig{server.url(), "seat-1", kToken, "Garden"};
                            s.cloud_policy = policy;
                            return ok();
                        })
                        .ok());
    }
    std::vector<std::string> functions() {
        std::vector<std::string> out;
        for (const household::testing::SeenCall& call : server.calls())
            out.push_back(call.path);
        return out;
    }
    /// Waits, within a generous bound, until `done` holds.
    template <class Done> static bool wait_until(Done&& done) {
        return household::testing::wait_until(std::forward<Done>(done));
    }
    /// Waits until the household saw `count` calls.
    bool wait_for_calls(size_t count) {
        return wait_until([&] { return server.calls().size() >= count; });
    }

    household::testing::HouseholdServer server;
    std::shared_ptr<TestHost> host;
};

} // namespace omba::seat::testing
