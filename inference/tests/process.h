#pragma once

// Running outside programs from a test: a shell command with its standard
// output captured, and /usr/bin/python3 (Debian's, with its standard modules).

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace omba::inference::testing {

struct CommandResult {
    int status = -1; ///< the exit code, or -1 when the command did not end normally
    std::string out;
};

inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string source_path(const std::string& relative) {
    return std::string(OMBA_SOURCE_DIR) + "/" + relative;
}

} // namespace omba::inference::testing
