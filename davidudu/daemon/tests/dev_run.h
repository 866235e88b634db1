#pragma once

// A development run of the real program for tests: its root in a test
// folder (or the folder itself), and when a test asks for one a machine of stand-ins: a tools
// folder whose tools are the platform's fake tool (it keeps its state and a
// log of the calls under machine/state) and a console file owned by the
// person at the console.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io/tests/test_folder.h"
#include "davidudu/common/paths.h"
#include "davidudu/daemon/tests/child_process.h"

namespace omba::davidudu::daemon::testing {

class DevRunTest : public ::testing::Test {
protected:
    /// Asks for the test folder itself as the root, rather than a folder in it.
    struct RootIsTheFolder {};

    DevRunTest() = default;
    explicit DevRunTest(RootIsTheFolder) : root(folder.path()) {}

    /// Links each of `tools` to the fake tool and puts a person on the console.
    void prepare_machine(std::span<const char* const> tools) {
        namespace fs = std::filesystem;
        fs::create_directories(machine / "bin");
        fs::create_directories(machine / "state");
        for (const char* tool : tools)
            fs::create_symlink(fs::path(OMBA_PLATFORM_FAKES) / "fake_tool.py", machine / "bin" / tool);
        std::ofstream(console) << "";
        // Root owns the console at the login window, so a test run as root
        // puts another user there.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(console.c_str(), 65534, 65534), 0);
        }
        struct stat info {};
        ASSERT_EQ(::stat(console.c_str(), &info), 0);
        uid = info.st_uid;
        const passwd* entry = ::getpwuid(uid);
        person = entry ? entry->pw_name : std::to_string(uid);
    }

    /// A development run with neither DNS nor the seat.
    std::vector<std::string> dev_run() const {
        return {"run", "--dev", "--root", root.string(), "--no-dns", "--no-seat"};
    }
    /// The same on the stand-in machine, with `console_file` as the console.
    std::vector<std::string> dev_run_on_machine(const std::filesystem::path& console_file) const {
        std::vector<std::string> arguments = dev_run();
        for (std::string part :
             {std::string("--tools"), (machine / "bin").string(), std::string("--console"), console_file.string()})
            arguments.push_back(std::move(part));
        return arguments;
    }
    std::vector<std::string> dev_run_on_machine() const { return dev_run_on_machine(console); }

    /// Starts `daemon` with `arguments` and waits until it serves its socket.
    void start(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {}) {
        daemon.emplace(arguments, prefix);
        ASSERT_TRUE(daemon->wait_for_output("listening on " + paths.socket + "\n")) << daemon->out() << daemon->err();
    }
    /// Stops `daemon` unless it has ended, and expects a clean end.
    void stop() {
        if (daemon && daemon->signal(SIGTERM)) {
            EXPECT_EQ(daemon->wait_exit(), 0) << daemon->out() << daemon->err();
        }
    }
    void TearDown() override { stop(); }

    io::testing::TestFolder folder;
    std::filesystem::path root = folder.path() / "root";
    std::filesystem::path machine = folder.path() / "machine";
    std::filesystem::path console = folder.path() / "console";
    Paths paths = Paths::make(root.string(), true);
    uid_t uid = 0;
    std::string person; ///< at the console, once the machine is prepared
    std::optional<ChildProcess> daemon;
};

} // namespace omba::davidudu::daemon::testing
