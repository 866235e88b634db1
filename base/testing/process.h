#pragma once

// A process a test starts: fork and exec with its standard output (and, when
// asked, its standard error and input) on pipes, read with time-outs; killed
// and reaped at the end of the scope whatever happened. Once reaped it is
// never signalled again: its pid may belong to another process by then.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace omba::testkit {

/// Which standard streams besides output go to pipes; the others stay the test's own.
struct Pipes {
    bool input = false; ///< standard input, held open until `close_input`
    bool error = true;  ///< standard error, kept in `err()`
};

class Process {
public:
    /// Runs `argv` (the first searched on PATH when it holds no slash).
    explicit Process(std::vector<std::string> argv, Pipes pipes = {}) {
        const bool pipe_input = pipes.input, pipe_error = pipes.error;
        int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
        if (argv.empty() || ::pipe2(out, O_CLOEXEC) != 0 || (pipe_input && ::pipe2(in, O_CLOEXEC) != 0) ||
            (pipe_error && ::pipe2(err, O_CLOEXEC) != 0)) {
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                if (fd >= 0)
                    ::close(fd);
            return;
        }
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (pipe_input)
                ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            if (pipe_error)
                ::dup2(err[1], STDERR_FILENO);
            ::execvp(pointers[0], pointers.data());
            ::_exit(127);
        }
        for (int fd : {in[0], out[1], err[1]})
            if (fd >= 0)
                ::close(fd);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        if (m_pid < 0) {
            close_input();
            close_fd(m_out);
            close_fd(m_err);
        }
    }
    ~Process() {
        close_input();
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        close_fd(m_out);
        close_fd(m_err);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    /// Sends `sig` while the process is ours; false once it has been reaped
    /// (its pid may name another process by then) or when it never started.
    bool signal(int sig) {
        if (m_pid <= 0 || m_reaped)
            return false;
        return ::kill(m_pid, sig) == 0;
    }

    /// Ends standard input (when it is a pipe).
    void close_input() { close_fd(m_in); }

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

    /// Waits for the exit within `limit`, draining the pipes; the exit code,
    /// 128 + the signal for a killed process, or -1 on a time-out or when it
    /// never started. Once reaped, the same code again.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (m_pid <= 0)
            return -1;
        if (m_reaped)
            return m_exit_code;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                while (read_some(0)) {
                }
                return m_exit_code;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            read_some(20);
        }
    }

    /// Kills the process unless it has been reaped, and reaps it.
    void kill_and_reap() {
        if (signal(SIGKILL))
            (void)wait_exit(std::chrono::seconds(30));
    }

    const std::string& out() const { return m_stdout; }
    const std::string& err() const { return m_stderr; }

private:
    static void close_fd(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Reads what is ready within `timeout_ms`; false when nothing came. A
    // stream at its end is closed, so that waiting on the rest really waits.
    bool read_some(int timeout_ms) {
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) <= 0)
            return false;
        bool got = false;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? m_stdout : m_stderr).append(buffer, static_cast<size_t>(n));
                got = true;
            } else if (n == 0) {
                close_fd(i == 0 ? m_out : m_err);
            }
        }
        return got;
    }

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_exit_code = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_stdout;
    std::string m_stderr;
};

} // namespace omba::testkit
