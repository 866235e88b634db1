#pragma once

// The system's Python (Debian's /usr/bin/python3, never the one on PATH) run
// from a test: a script to its end, or a loopback server whose first line of
// output is its port. Both are killed and reaped at the end of the scope.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/testing/process.h"

namespace omba::testkit {

inline constexpr const char* kPython = "/usr/bin/python3";

/// `/usr/bin/python3 args...`; standard error stays the test's own.
class PythonProcess : public Process {
public:
    explicit PythonProcess(std::vector<std::string> args) : Process(command(std::move(args)), Pipes{.error = false}) {}

private:
    static std::vector<std::string> command(std::vector<std::string> args) {
        args.insert(args.begin(), kPython);
        return args;
    }
};

/// A loopback server in Python: started with `script`, ready once it printed
/// its port (within `limit`); asked to stop with SIGTERM at the end.
class PythonServer {
public:
    explicit PythonServer(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(10))
        : m_process({script}) {
        if (m_process.wait_for_output("\n", limit))
            m_port = std::atoi(m_process.out().c_str());
    }
    ~PythonServer() {
        if (m_process.signal(SIGTERM))
            (void)m_process.wait_exit(std::chrono::seconds(10));
    }
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;

    /// The port it listens on; 0 when it did not start in time.
    int port() const { return m_port; }

private:
    PythonProcess m_process;
    int m_port = 0;
};

} // namespace omba::testkit
