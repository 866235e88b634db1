#pragma once

// A real omba-davidudu process for tests: started with arguments, its
// standard output and error read through pipes with time-outs, killed and
// reaped at the end of the scope whatever happened.

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace omba::davidudu::daemon::testing {

class ChildProcess {
public:
    /// `prefix` runs first (for example setpriv with its options).
    explicit ChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {}) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            std::vector<std::string> all = prefix;
            all.push_back(OMBA_DAVIDUDU_EXE);
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
        if (m_err >= 0)
            ::close(m_err);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int sig) { ::kill(m_pid, sig); }

    /// Reads standard output until it holds `needle` or the time is up.
    bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_stdout.find(needle) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
                return m_stdout.find(needle) != std::string::npos;
        }
        return true;
    }

    /// Waits for the exit within `limit`, draining both pipes; the exit code,
    /// 128 + the signal for a killed process, or -1 on a time-out.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_reaped = true;
                while (read_some(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            read_some(20);
        }
    }

    const std::string& out() const { return m_stdout; }
    const std::string& err() const { return m_stderr; }

private:
    // Reads what is ready within `timeout_ms`; false when nothing came.
    bool read_some(int timeout_ms) {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) <= 0)
            return false;
        bool got = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? m_stdout : m_stderr).append(buffer, static_cast<size_t>(n));
                got = true;
            }
        }
        return got;
    }

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_out = -1;
    int m_err = -1;
    std::string m_stdout;
    std::string m_stderr;
};

/// A finished run of the program: its exit code and both outputs.
struct Finished {
    int code;
    std::string out;
    std::string err;
};

inline Finished run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {}) {
    ChildProcess child(arguments, prefix);
    if (!child.started())
        return {-1, "", "not started"};
    const int code = child.wait_exit();
    return {code, child.out(), child.err()};
}

/// What runs the program as an ordinary user: nothing when the tests already
/// run as one, setpriv to nobody under root; none when setpriv is missing.
inline std::optional<std::vector<std::string>> as_ordinary_user() {
    if (::geteuid() != 0)
        return std::vector<std::string>{};
    if (::access("/usr/bin/setpriv", X_OK) != 0)
        return std::nullopt;
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

} // namespace omba::davidudu::daemon::testing
