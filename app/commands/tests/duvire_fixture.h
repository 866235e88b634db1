#pragma once

// The process-wide Duvire of this test binary, opened once on a temporary
// folder, with helpers to change its settings and its gate between tests.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/tests/call_helpers.h"
#include "duvire/gate/gate_backend.h"
#include "duvire/runtime/duvire.h"

namespace omba::commands::testing {

/// A gate that is locked or open as a test says, and writes down every
/// action it was asked a ticket for.
class ScriptedGate final : public gate::GateBackend {
public:
    static constexpr std::string_view kRefusal = "locked: unlock Omba to change this";

    void set_locked(bool locked) {
        std::lock_guard lock(m_mutex);
        m_locked = locked;
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

    access::GateState state() override { return {}; }
    Result<access::GateTicket> unlock(std::string_view, std::string_view, std::string_view) override {
        return Error(std::string(kRefusal));
    }
    Result<access::GateState> request_delay() override { return Error(std::string(kRefusal)); }
    Result<access::GateState> cancel_delay() override { return Error(std::string(kRefusal)); }
    access::GateState lock() override { return {}; }
    Result<access::GateState> configure(const json::Value&, const std::optional<access::GateTicket>&) override {
        return Error(std::string(kRefusal));
    }
    Result<access::GateTicket> ticket_for(std::string_view action) override {
        std::lock_guard lock(m_mutex);
        m_asked.emplace_back(action);
        if (m_locked)
            return Error(std::string(kRefusal));
        return access::GateTicket{std::string(action), 1, 2, "password", "bWFj"};
    }
    bool verify(const access::GateTicket&, std::string_view) override { return !m_locked; }
    std::optional<std::int64_t> delayed_requested_at() override { return std::nullopt; }

private:
    std::mutex m_mutex;
    bool m_locked = true;             // guarded by m_mutex
    std::vector<std::string> m_asked; // guarded by m_mutex
};

class DuvireEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/omba-commands-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        s_folder = pattern;
        runtime::Duvire::initialize(s_folder / "duvire");
    }
    void TearDown() override {
        if (auto duvire = runtime::Duvire::get())
            duvire->stop_monitor();
        std::error_code ignored;
        std::filesystem::remove_all(s_folder, ignored);
    }
    static inline std::filesystem::path s_folder;
};

inline std::shared_ptr<runtime::Duvire> duvire() {
    return runtime::Duvire::get();
}

/// Saves the default settings changed by `edit` and re-arms from them.
inline void settings(const std::function<void(config::DuvireConfig&)>& edit) {
    config::DuvireConfig c = config::DuvireConfig::defaults();
    edit(c);
    ASSERT_TRUE(duvire()->settings_store()->save(c).ok());
    (void)duvire()->rearm();
}

/// Installs a scripted gate (locked at first), or the local one for none.
inline std::shared_ptr<ScriptedGate> scripted_gate() {
    auto gate = std::make_shared<ScriptedGate>();
    duvire()->set_authorities(gate, nullptr);
    return gate;
}

inline void local_gate() {
    duvire()->set_authorities(nullptr, nullptr);
}

} // namespace omba::commands::testing
