#include "base/thread/thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace omba::thread {
namespace {

std::string os_name_of_current_thread() {
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return "<unreadable>";
    return buffer;
}

struct Seen {
    std::string os_name;
    std::string full_name;
};

Seen run_named(const std::string& name) {
    Seen seen;
    std::thread t = must(spawn(name, [&seen] {
        seen.os_name = os_name_of_current_thread();
        seen.full_name = current_name();
    }));
    t.join();
    return seen;
}

TEST(Spawn, GivesTheOsTheFirstFifteenBytes) {
    struct Case {
        const char* desc;
        std::string name;
        std::string os_name;
    } cases[] = {
        {"short", "omba-monitor", "omba-monitor"},
        {"exactly fifteen", "omba-123456789a", "omba-123456789a"},
        {"sixteen", "omba-123456789ab", "omba-123456789a"},
        {"long", "omba-davidudu-heartbeat", "omba-davidudu-h"},
    };
    for (const Case& c : cases) {
        const Seen seen = run_named(c.name);
        EXPECT_EQ(seen.os_name, c.os_name) << c.desc;
        EXPECT_EQ(os_thread_name(c.name), c.os_name) << c.desc;
        EXPECT_EQ(seen.full_name, c.name) << c.desc; // the full name stays for logs
    }
}

TEST(Spawn, NamesTheCallingThread) {
    std::thread t = must(spawn("omba-unnamed-at-first", [] {
        name_current_thread("omba-renamed-worker-thread");
        EXPECT_EQ(current_name(), "omba-renamed-worker-thread");
        EXPECT_EQ(os_name_of_current_thread(), "omba-renamed-wo");
    }));
    t.join();
}

TEST(Spawn, EscapingExceptionsReachTheHandler) {
    struct Case {
        const char* desc;
        std::function<void()> entry;
        std::string what;
    } cases[] = {
        {"standard exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"logic error", [] { throw std::out_of_range("index 7"); }, "index 7"},
        {"not a standard exception", [] { throw 42; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        std::string name_seen;
        std::string what_seen;
        std::thread t = must(
            spawn("omba-davidudu-heartbeat", c.entry, [&](const std::string& thread_name, const std::string& what) {
                name_seen = thread_name;
                what_seen = what;
            }));
        t.join();
        EXPECT_EQ(name_seen, "omba-davidudu-heartbeat") << c.desc;
        EXPECT_EQ(what_seen, c.what) << c.desc;
    }
}

TEST(Spawn, NoHandlerCallWithoutAnException) {
    bool called = false;
    bool ran = false;
    std::thread t = must(spawn(
        "omba-quiet", [&ran] { ran = true; }, [&called](const std::string&, const std::string&) { called = true; }));
    t.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(called);
}

TEST(Spawn, DefaultHandlerWritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    std::thread t = must(spawn("omba-monitor", [] { throw std::runtime_error("tick failed"); }));
    t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "omba: thread omba-monitor stopped by an exception: tick failed\n");
}

TEST(Spawn, AThrowingHandlerDoesNotEndTheProgram) {
    testing::internal::CaptureStderr();
    std::thread t = must(spawn(
        "omba-monitor", [] { throw std::runtime_error("first"); },
        [](const std::string&, const std::string&) { throw std::runtime_error("second"); }));
    t.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "omba: thread omba-monitor stopped by an exception: first\n");
}

TEST(Spawn, TakesMoveOnlyEntries) {
    int result = 0;
    auto value = std::make_unique<int>(7);
    std::thread t = must(spawn("omba-move-only", [value = std::move(value), &result] { result = *value; }));
    t.join();
    EXPECT_EQ(result, 7);
}

} // namespace
} // namespace omba::thread
