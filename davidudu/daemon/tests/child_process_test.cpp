// The test harness's own process handle: once a child has been reaped, its pid
// is free for the system to give to another process, so the handle must never
// signal it again and must answer later waits from what it saw.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "davidudu/daemon/tests/child_process.h"

namespace omba::davidudu::daemon {
namespace {

using testing::ChildProcess;

// Runs a shell in place of the program: the program's path becomes its $0.
ChildProcess exiting_with(int code) {
    return ChildProcess({}, {"/bin/sh", "-c", "exit " + std::to_string(code)});
}

TEST(ChildProcess, AReapedChildIsNotSignalledAndKeepsItsExitCode) {
    ChildProcess child = exiting_with(3);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait_exit(), 3);
    EXPECT_FALSE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait_exit(std::chrono::milliseconds(100)), 3);
}

TEST(ChildProcess, ALiveChildIsSignalled) {
    ChildProcess child({}, {"/bin/sh", "-c", "exec sleep 20"});
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait_exit(), 128 + SIGTERM);
}

// A process of the test's own holding `pid`, waiting until `hold` closes and
// then exiting 0; -1 when the pid could not be taken (the kernel lets root
// choose the next pid, and another process may fork in between).
pid_t take_pid(pid_t pid, int& hold) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
        const pid_t taken = ::fork();
        if (taken == 0) {
            ::close(fds[1]);
            ::alarm(20);
            char byte;
            while (::read(fds[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        if (taken == pid) {
            hold = fds[1];
            return taken;
        }
        ::close(fds[1]);
        if (taken > 0)
            ::waitpid(taken, nullptr, 0);
    }
    return -1;
}

TEST(ChildProcess, TheProcessThatTookAReapedPidIsLeftAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "choosing the next pid needs root";
    ChildProcess child = exiting_with(0);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.wait_exit(), 0);
    int hold = -1;
    const pid_t other = take_pid(child.pid(), hold);
    if (other < 0)
        GTEST_SKIP() << "the pid went to another process first";
    (void)child.signal(SIGKILL);
    ::close(hold);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the new holder of the pid was killed";
}

} // namespace
} // namespace omba::davidudu::daemon
