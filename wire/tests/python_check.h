#pragma once

// Runs the system's Python (never the one on PATH) on a script with one input
// file, under a time-out, as an independent judge of what the wire writes.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace omba::wire::testing {

struct PythonRun {
    int exit_code = -1;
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
    int fds[2];
    if (::pipe(fds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> argv_text{"/usr/bin/timeout", "30", "/usr/bin/python3", "-c", script, path};
    std::vector<char*> argv;
    for (std::string& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/usr/bin/timeout", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        run.out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    ::unlink(path);
    return run;
}

} // namespace omba::wire::testing
