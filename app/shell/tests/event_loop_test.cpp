#include "app/shell/event_loop.h"
#include "shell_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace omba::shell {
namespace {

TEST(EventLoop, RunsPostedTasksInOrderOnItsThreadAndAnswersTheExitCode) {
    EventLoop loop;
    std::vector<int> seen;
    std::vector<bool> on_loop;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            loop.post([&, i] {
                seen.push_back(i);
                on_loop.push_back(loop.on_loop_thread());
            });
        loop.post([&] { loop.exit(7); });
    });
    const int code = loop.run();
    poster.join();
    EXPECT_EQ(code, 7);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[i], i);
        EXPECT_TRUE(on_loop[i]) << i;
    }
    EXPECT_FALSE(loop.on_loop_thread()) << "after run, no thread is the loop's";
    EXPECT_TRUE(loop.ended());
}

TEST(EventLoop, ExitFromAnotherThreadEndsAWaitingLoop) {
    EventLoop loop;
    std::atomic<bool> started{false};
    loop.post([&] { started = true; });
    std::thread stopper([&] {
        ASSERT_TRUE(testing::wait_until([&] { return started.load(); }));
        loop.exit(3);
        loop.exit(9);
    });
    EXPECT_EQ(loop.run(), 3) << "the first code wins";
    stopper.join();
}

TEST(EventLoop, ThrowingTaskDoesNotEndTheLoop) {
    EventLoop loop;
    bool after = false;
    loop.post([] { throw std::runtime_error("boom"); });
    loop.post([] { throw 5; });
    loop.post([&] {
        after = true;
        loop.exit(0);
    });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_TRUE(after);
}

TEST(EventLoop, TasksAfterExitAreDropped) {
    EventLoop loop;
    bool ran = false;
    loop.post([&] {
        loop.exit(1);
        loop.post([&] { ran = true; });
    });
    loop.post([&] { ran = true; });
    EXPECT_EQ(loop.run(), 1);
    loop.post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace omba::shell
