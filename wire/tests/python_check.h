#pragma once

// Runs the system's Python (never the one on PATH) on a script with one input
// file, under a time-out, as an independent judge of what the wire writes.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/testing/python_process.h"

namespace omba::wire::testing {

struct PythonRun {
    int exit_code = -1; // 128 + the signal when killed, -1 when it did not end in time
    std::string out;
};

/// Runs `script` with the path of a file holding `input` as its argument.
inline PythonRun run_python(const std::string& script, const std::string& input) {
    char path[] = "/tmp/omba-wire-py-XXXXXX";
    int fd = ::mkstemp(path);
    PythonRun run;
    if (fd < 0)
        return run;
    ::close(fd);
    {
        std::ofstream file(path, std::ios::binary);
        file << input;
    }
    {
        testkit::PythonProcess python({"-c", script, path});
        run.exit_code = python.wait_exit(std::chrono::seconds(30));
        run.out = python.out();
    }
    ::unlink(path);
    return run;
}

} // namespace omba::wire::testing
