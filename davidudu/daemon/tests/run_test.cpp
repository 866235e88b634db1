// The run inside this process, with no signal handlers installed: its
// threads sleep until the stop bell rings, and the ring ends them all.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "base/io/tests/test_folder.h"
#include "davidudu/daemon/run.h"
#include "davidudu/daemon/tests/wait_until.h"

namespace omba::davidudu::daemon {
namespace {

TEST(DaemonRun, AStopRungFromOutsideEndsTheRunAndEachOfItsThreads) {
    io::testing::TestFolder folder;
    // What the run's thread reads lives as long as the thread, should the
    // test give up on it.
    struct Run {
        RunConfig config;
        std::atomic<bool> stop{false};
        std::promise<Status> ended;
    };
    auto run = std::make_shared<Run>();
    run->config = RunConfig::make(Paths::make(folder.path().string(), true));
    run->config.listen.clear();
    run->config.seat = true;
    std::future<Status> ended = run->ended.get_future();
    ::testing::internal::CaptureStdout();
    std::thread([run] { run->ended.set_value(run_daemon(run->config, run->stop)); }).detach();

    const std::string socket = run->config.paths.socket;
    const bool listening = testing::wait_until([&] { return std::filesystem::exists(socket); });
    run->stop = true;
    stop_bell().ring();
    const bool stopped = ended.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    const std::string logged = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(listening) << logged;
    ASSERT_TRUE(stopped) << "the watchdog, the seat thread and the socket server all ended\n" << logged;
    EXPECT_TRUE(ended.get().ok()) << logged;
    EXPECT_NE(logged.find("omba-davidudu: stopped\n"), std::string::npos) << logged;
    EXPECT_FALSE(std::filesystem::exists(socket));
}

} // namespace
} // namespace omba::davidudu::daemon
