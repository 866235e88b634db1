#pragma once

// Runs the system's Python (not the one on PATH) as an independent judge of
// the files the store writes.

#include <chrono>
#include <string>
#include <vector>

#include "base/testing/python_process.h"

namespace omba::config::testing {

struct PythonRun {
    int exit_code = -1; // 128 + the signal when killed, -1 when it did not end
    std::string out;    // standard output
};

/// Starts `/usr/bin/python3 -c script args...` with standard output on a pipe.
class PythonProcess {
public:
    PythonProcess(const std::string& script, const std::vector<std::string>& args) : m_process(command(script, args)) {}

    /// Reads the output to its end and waits (at most a minute) for the process.
    PythonRun wait() {
        const int code = m_process.wait_exit(std::chrono::seconds(60));
        return {code, m_process.out()};
    }

private:
    static std::vector<std::string> command(const std::string& script, const std::vector<std::string>& args) {
        std::vector<std::string> all{"-c", script};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    testkit::PythonProcess m_process;
};

inline PythonRun run_python(const std::string& script, const std::vector<std::string>& args = {}) {
    PythonProcess process(script, args);
    return process.wait();
}

} // namespace omba::config::testing
