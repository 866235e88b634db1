#pragma once

// The few operating-system queries and calls the platform object makes besides
// running tools, behind one interface so tests can stand in for any of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/result.h"
#include "runner/process.h"

namespace omba::platform {

/// What identifies a running process beyond its (reusable) pid.
struct ProcessInfo {
    std::filesystem::path executable;
    int64_t started_wall_ms = 0; ///< start time on the wall clock, milliseconds since the Unix epoch
};

class Os {
public:
    virtual ~Os() = default;

    /// The uid that owns the console device; none when its status cannot be read.
    virtual std::optional<uint32_t> console_owner() const = 0;
    /// The short name of the account, none when the user database has no entry.
    virtual std::optional<std::string> user_name(uint32_t uid) const = 0;
    /// This program's own executable.
    virtual Result<std::filesystem::path> executable_path() const = 0;
    /// None when no such process exists (or it cannot be inspected).
    virtual std::optional<ProcessInfo> process_info(pid_t pid) const = 0;
    /// kill(2); true when the signal was delivered. Signal 0 is the existence probe.
    virtual bool send_signal(pid_t pid, int signal) = 0;
    /// Whether the file carries the system-immutable flag (the one "chflags
    /// schg" sets); false when its status cannot be read.
    virtual bool is_immutable(const std::filesystem::path& path) const = 0;
    /// The "kern.safeboot" value; none when the query fails or the system has none.
    virtual std::optional<int64_t> safe_boot_value() const = 0;
    /// Starts a program that runs on its own (errors are the system's text).
    virtual Result<runner::Child> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                        runner::Output output, runner::Session session) = 0;
    /// Milliseconds on a clock that never goes back.
    virtual int64_t monotonic_ms() const = 0;
    /// Wall-clock milliseconds since the Unix epoch.
    virtual int64_t wall_ms() const = 0;
};

/// The machine's own answers. `console` is the device whose owner is the
/// console user ("/dev/console"); tests point it at a file of their own.
class SystemOs : public Os {
public:
    explicit SystemOs(std::filesystem::path console = "/dev/console") : m_console(std::move(console)) {}

    std::optional<uint32_t> console_owner() const override;
    std::optional<std::string> user_name(uint32_t uid) const override;
    Result<std::filesystem::path> executable_path() const override;
    std::optional<ProcessInfo> process_info(pid_t pid) const override;
    bool send_signal(pid_t pid, int signal) override;
    bool is_immutable(const std::filesystem::path& path) const override;
    std::optional<int64_t> safe_boot_value() const override;
    Result<runner::Child> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                runner::Output output, runner::Session session) override;
    int64_t monotonic_ms() const override;
    int64_t wall_ms() const override;

private:
    std::filesystem::path m_console; // whose owner sits at the console
};

} // namespace omba::platform
