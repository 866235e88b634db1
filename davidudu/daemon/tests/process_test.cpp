// The real program in a development run: started, stopped with SIGTERM,
// killed with SIGKILL and started again.

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/io/files.h"
#include "base/io/tests/test_folder.h"
#include "base/json/json.h"
#include "davidudu/common/boot_records.h"
#include "davidudu/common/paths.h"
#include "davidudu/common/seat_queue.h"
#include "davidudu/daemon/tests/child_process.h"
#include "davidudu/daemon/tests/wait_until.h"

namespace omba::davidudu::daemon {
namespace {

using testing::ChildProcess;

class DevRun : public ::testing::Test {
protected:
    std::vector<std::string> arguments() const {
        return {"run", "--dev", "--root", folder.path().string(), "--no-dns", "--no-seat"};
    }
    // The state is loaded (its gate saved) once the start has written the boot record.
    bool wait_until_loaded() const {
        return testing::wait_until([&] { return std::filesystem::exists(paths.state_file("gate.json")); });
    }
    BootFile boot() const {
        return must(json::read_text<BootFile>(must(io::read_file(paths.state_file("boot.json"), 1 << 16))));
    }

    io::testing::TestFolder folder;
    Paths paths = Paths::make(folder.path().string(), true);
};

TEST_F(DevRun, StopsInOrderOnSigterm) {
    ChildProcess run(arguments());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("listening on ")) << run.out() << run.err();
    run.signal(SIGTERM);
    ASSERT_EQ(run.wait_exit(), 0) << run.out() << run.err();

    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ omba-davidudu: (.*))");
    std::vector<std::string> messages;
    std::istringstream lines(run.out());
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
        messages.push_back(m[1]);
    }
    ASSERT_EQ(messages.size(), 3u) << run.out();
    EXPECT_EQ(messages.front(), "starting 1.0.1 (pid " + std::to_string(run.pid()) + ", dev run under " +
                                    folder.path().string() + ", no privileged actions)");
    EXPECT_EQ(messages[1], "listening on " + paths.socket);
    EXPECT_EQ(messages.back(), "stopped");
    EXPECT_EQ(run.err(), "");
    EXPECT_FALSE(std::filesystem::exists(paths.socket));

    const BootFile record = boot();
    ASSERT_TRUE(record.stopping_ms);
    EXPECT_EQ(record.alive_ms, *record.stopping_ms);
    EXPECT_EQ(record.starts, 1u);
    EXPECT_EQ(record.boots, 1u);
    EXPECT_EQ(record.version, "1.0.1");
    EXPECT_TRUE(std::filesystem::exists(paths.state_file("gate.json")));
}

TEST_F(DevRun, AKilledRunIsReportedAtTheNextStart) {
    {
        ChildProcess first(arguments());
        ASSERT_TRUE(first.wait_for_output("starting ")) << first.err();
        ASSERT_TRUE(wait_until_loaded());
        first.signal(SIGKILL);
        ASSERT_EQ(first.wait_exit(), 128 + SIGKILL);
    }
    EXPECT_FALSE(boot().stopping_ms);

    ChildProcess second(arguments());
    const std::string event = "tamper: davidudu_stopped \u2014 the davidudu ended without stopping (killed or "
                              "crashed) and was started again (repaired)\n";
    ASSERT_TRUE(second.wait_for_output(event)) << second.out() << second.err();
    second.signal(SIGINT);
    ASSERT_EQ(second.wait_exit(), 0) << second.out();
    EXPECT_EQ(boot().starts, 2u);
    EXPECT_EQ(boot().boots, 1u);

    const SeatQueue queue =
        must(json::read_text<SeatQueue>(must(io::read_file(paths.state_file("tamper-queue.json"), 1 << 16))));
    ASSERT_EQ(queue.events.size(), 1u);
    EXPECT_EQ(queue.events.front().kind, protect::TamperKind::DaviduduStopped);
    EXPECT_TRUE(queue.events.front().repaired);

    // An orderly stop without the gate is reported too, at the third start.
    ChildProcess third(arguments());
    ASSERT_TRUE(third.wait_for_output(" without the gate (repaired)\n")) << third.out();
    third.signal(SIGTERM);
    ASSERT_EQ(third.wait_exit(), 0);
    EXPECT_EQ(boot().starts, 3u);
}

TEST_F(DevRun, AStateFolderThatCannotBeMadeEndsTheRunAtOnce) {
    // A file where the support folder goes.
    ASSERT_TRUE(io::write_atomic(folder / "Library" / "Application Support" / "Omba", "x").ok());
    ChildProcess run(arguments());
    EXPECT_EQ(run.wait_exit(), 1);
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err().rfind("omba-davidudu: " + paths.state_dir.string() + ": ", 0), 0u) << run.err();
}

} // namespace
} // namespace omba::davidudu::daemon
