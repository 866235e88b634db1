// The log of a real development run: what a peer says about itself cannot
// start a line of its own, and the log file launchd writes to is rotated
// once it has grown past its size.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/io/files.h"
#include "davidudu/common/log.h"
#include "davidudu/daemon/tests/dev_run.h"
#include "davidudu/daemon/tests/socket_client.h"
#include "davidudu/daemon/tests/wait_until.h"

namespace omba::davidudu::daemon {
namespace {

namespace fs = std::filesystem;
using testing::Script;
using testing::SocketClient;

class LogRun : public testing::DevRunTest {};

TEST_F(LogRun, AHellosVersionCannotStartALineOfItsOwn) {
    start(dev_run());
    const std::string forged = "2026-01-01T00:00:00Z omba-davidudu: stopped";
    // JSON carries the control characters as escapes; the daemon reads them as the characters.
    const std::string hello = R"({"id":1,"msg":{"kind":"hello","protocol":1,"app_version":"2.0\n)" + forged +
                              R"(\r\u0085","pid":0}})"
                              "\n";
    SocketClient client(paths.socket, Script().open().ask(0, hello).value());
    const std::vector<std::string> output = client.finish();
    ASSERT_GE(output.size(), 1u);
    EXPECT_NE(output[0].find("\"kind\":\"welcome\""), std::string::npos) << output[0];
    EXPECT_TRUE(daemon->wait_for_output("the Duvire 2.0\\n" + forged + "\\r\\u{85} (pid 0, protocol 1) connected\n"))
        << daemon->out();
    EXPECT_EQ(daemon->out().find("\n" + forged), std::string::npos) << daemon->out();
}

TEST_F(LogRun, TheLogFileIsRotatedPastTenMebibytes) {
    const fs::path log_dir = paths.log_dir;
    fs::create_directories(log_dir);
    const fs::path file = log_dir / "davidudu.log";
    {
        std::ofstream old(file, std::ios::binary);
        old << "a line of an earlier run\n";
    }
    // Filled up to the size (a sparse file costs no disk).
    fs::resize_file(file, static_cast<uintmax_t>(kLogRotateBytes));
    {
        std::ofstream old(file, std::ios::binary | std::ios::app);
        old << "the last line of an earlier run\n";
    }
    // As launchd runs it: standard output and error appended to the file.
    ASSERT_EQ(file.string().find('\''), std::string::npos);
    daemon.emplace(dev_run(),
                   std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$@\" >>'" + file.string() + "' 2>&1"});

    auto text = [](const fs::path& path) {
        Result<std::string> read = io::read_file(path, 64u << 20);
        return read.ok() ? std::move(*read) : std::string();
    };
    EXPECT_TRUE(
        testing::wait_until([&] { return text(file).find(" omba-davidudu: listening on ") != std::string::npos; },
                            std::chrono::seconds(30)))
        << text(file);
    stop();
    const std::string fresh = text(file);
    const std::string older = text(log_dir / "davidudu.log.1");
    EXPECT_GT(older.size(), static_cast<size_t>(kLogRotateBytes));
    EXPECT_NE(older.find("the last line of an earlier run\n"), std::string::npos);
    EXPECT_LT(fresh.size(), 4096u) << fresh;
    EXPECT_EQ(fresh.find("an earlier run"), std::string::npos);
    EXPECT_NE(fresh.find(" omba-davidudu: stopped\n"), std::string::npos) << fresh;
}

} // namespace
} // namespace omba::davidudu::daemon
