#pragma once

// Runs the system's Python (not the one on PATH) as an independent judge of
// the files the store writes.

#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace omba::config::testing {

struct PythonRun {
    int exit_code = -1;
    std::string out; // standard output
};

/// Starts `/usr/bin/python3 -c script args...` with standard output on a pipe.
class PythonProcess {
public:
    PythonProcess(const std::string& script, const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> argv_text{"/usr/bin/python3", "-c", script};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    PythonProcess(const PythonProcess&) = delete;
    PythonProcess& operator=(const PythonProcess&) = delete;
    ~PythonProcess() {
        if (m_pid > 0)
            (void)wait();
    }

    /// Reads the output to its end and waits for the process.
    PythonRun wait() {
        PythonRun run;
        char buffer[4096];
        ssize_t n;
        while (m_out >= 0 && (n = ::read(m_out, buffer, sizeof buffer)) > 0)
            run.out.append(buffer, static_cast<size_t>(n));
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status))
            run.exit_code = WEXITSTATUS(status);
        m_pid = -1;
        return run;
    }

private:
    pid_t m_pid = -1; // the running interpreter
    int m_out = -1;   // read end of its standard output
};

inline PythonRun run_python(const std::string& script, const std::vector<std::string>& args = {}) {
    PythonProcess process(script, args);
    return process.wait();
}

} // namespace omba::config::testing
