#pragma once

// A temporary machine for platform tests: fake system tools in `bin/` that keep
// their state in `state/` and log every call, an installation root, and an OS
// facade whose executable is the fake shield.

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "davidudu/platform/mac_platform.h"

namespace omba::platform::testing {

struct Call {
    std::string tool;
    std::vector<std::string> args;
    std::string stdin_text;
};

/// The real OS facade with the parts a test must control.
class TestOs : public SystemOs {
public:
    explicit TestOs(std::filesystem::path console) : SystemOs(std::move(console)) {}

    Result<std::filesystem::path> executable_path() const override;
    bool send_signal(pid_t pid, int signal) override;
    int64_t monotonic_ms() const override { return monotonic; }
    std::optional<int64_t> safe_boot_value() const override { return safe_boot; }
    /// The fake chflags' record: the last flag word it set on the path was "schg".
    bool is_immutable(const std::filesystem::path& path) const override;

    int64_t monotonic = 1000000;
    std::optional<int64_t> safe_boot;
    std::filesystem::path fake_state; // where the fake tools keep their machine
    /// Every signal asked for, delivered or not: (pid, signal).
    std::vector<std::pair<pid_t, int>> signals;
};

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Replaces the fakes' machine state with this JSON text.
    void set_state(const std::string& json_text);
    json::Value state() const;
    /// Writes the fault rules (see fakes/fake_tool.py).
    void set_faults(const std::string& json_text);
    std::vector<Call> calls() const;
    void clear_calls();
    /// Waits (at most 10 s) until a call of `tool` was logged by a tool started to run on its own.
    bool wait_for_call(const std::string& tool) const;

    runner::Runner make_runner(bool dry_run);
    std::unique_ptr<MacPlatform> make_platform(bool dry_run = false);

    std::filesystem::path m_dir;        // everything the test made
    std::filesystem::path m_bin;        // the fake tools
    std::filesystem::path m_fake_state; // their state
    PlatformPaths m_paths;              // an installation under m_dir/root
    std::shared_ptr<TestOs> m_os;
    std::vector<std::string> m_log; // the runner's log lines
};

/// Rendered "tool arg arg" lines of the calls, for compact comparisons.
std::vector<std::string> call_lines(const std::vector<Call>& calls);

} // namespace omba::platform::testing
