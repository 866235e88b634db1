#pragma once

// Child processes started directly (posix_spawn, never a shell): one that is
// awaited with its output captured, and one left to run on its own.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/result.h"

namespace omba::runner {

/// How a process ended.
struct ExitStatus {
    enum class Kind { Exited, Signalled, TimedOut };
    Kind kind = Kind::Exited;
    int code = 0;   ///< exit code when `Exited`
    int signal = 0; ///< signal number when `Signalled`
    bool core_dumped = false;

    bool success() const { return kind == Kind::Exited && code == 0; }
};

struct ProcessRequest {
    std::filesystem::path program; ///< executed as it stands; must be absolute
    std::vector<std::string> args;
    /// Bytes fed to standard input, which is then closed; none connects it to
    /// the null device.
    std::optional<std::string> input;
    /// After this the whole process group is killed and the run reports `TimedOut`.
    std::chrono::milliseconds timeout{30000};
};

struct ProcessOutput {
    std::string out; ///< standard output, raw bytes
    std::string err; ///< standard error, raw bytes
    ExitStatus status;
};

/// Runs the program in a process group of its own and waits for it, capturing
/// both outputs (each kept up to 8 MiB). An error is the system's text ("No
/// such file or directory (os error 2)") of a failed start; every way a
/// started process ends is a `ProcessOutput`.
[[nodiscard]] Result<ProcessOutput> run_process(const ProcessRequest& request);

/// A process that runs on its own. Destroying the handle neither kills nor
/// waits for it.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : m_pid(pid) {}
    Child(Child&& other) noexcept : m_pid(other.m_pid), m_reaped(other.m_reaped) { other.m_pid = -1; }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    /// True once the exit has been collected (by `try_wait` or `wait`).
    bool reaped() const { return m_reaped; }
    /// Collects the exit if it has happened; true when the child is gone.
    bool try_wait();
    /// Signals the child unless its exit was already collected (its pid may then belong to another process).
    void kill(int signal);
    /// Blocks until the child has ended.
    void wait();

private:
    pid_t m_pid = -1;      // the child's process id
    bool m_reaped = false; // its exit has been collected
};

enum class Output { Null, Inherit };
enum class Session { Same, New };

/// Starts the program without waiting: standard input from the null device,
/// output and error to the null device or inherited, optionally as the leader
/// of a new session. Errors as `run_process`.
[[nodiscard]] Result<Child> start_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          Output output, Session session);

/// "{} (os error {})" for an errno value.
std::string os_error_text(int error);

} // namespace omba::runner
