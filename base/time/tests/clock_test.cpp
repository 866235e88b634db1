#include "base/time/clock.h"

#include "base/thread/thread.h"
#include "base/time/clock_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace omba {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(EpochMs, ClampsInstantsBeforeTheEpoch) {
    struct Case {
        const char* desc;
        system_clock::time_point instant;
        std::int64_t ms;
    } cases[] = {
        {"the epoch", system_clock::time_point{}, 0},
        {"one millisecond after", system_clock::time_point{milliseconds(1)}, 1},
        {"a recent instant", system_clock::time_point{milliseconds(1'717'200'000'123)}, 1'717'200'000'123},
        {"one millisecond before", system_clock::time_point{milliseconds(-1)}, 0},
        {"a year before", system_clock::time_point{milliseconds(-31'536'000'000)}, 0},
        {"sub-millisecond after", system_clock::time_point{std::chrono::microseconds(1'999)}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::epoch_ms(c.instant), c.ms) << c.desc;
}

TEST(NowMs, ReadsTheWallClock) {
    const auto before = detail::epoch_ms(system_clock::now());
    const auto now = now_ms();
    const auto system = SystemClock::instance().now_ms();
    const auto after = detail::epoch_ms(system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, system);
    EXPECT_LE(system, after);
    EXPECT_GT(now, 1'600'000'000'000); // after September 2020
}

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock(1'000);
    const Clock& as_clock = clock;
    EXPECT_EQ(as_clock.now_ms(), 1'000);
    EXPECT_EQ(clock.advance(500), 1'500);
    EXPECT_EQ(as_clock.now_ms(), 1'500);
    EXPECT_EQ(clock.advance(-2'000), -500);
    clock.set(42);
    EXPECT_EQ(as_clock.now_ms(), 42);
    EXPECT_EQ(ManualClock().now_ms(), 0);
}

TEST(ManualClock, AdvancesFromManyThreadsAddUp) {
    ManualClock clock(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.push_back(must(thread::spawn("omba-clock-test", [&clock] {
            for (int j = 0; j < 10'000; ++j)
                clock.advance(3);
        })));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(clock.now_ms(), 8 * 10'000 * 3);
}

} // namespace
} // namespace omba
