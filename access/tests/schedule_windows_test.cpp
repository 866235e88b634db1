#include "access/schedule_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/tests/zone_scope.h"

namespace omba::access {
namespace {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

AccessSchedule every(int weekday, int hour, int minute, std::uint32_t duration) {
    return AccessSchedule{static_cast<std::int8_t>(weekday), static_cast<std::uint8_t>(hour),
                          static_cast<std::uint8_t>(minute), duration};
}

} // namespace

void PrintTo(const ScheduleWindows& w, std::ostream* os) {
    *os << "{open " << w.open << ", start " << (w.start_ms ? std::to_string(*w.start_ms) : "none") << ", end "
        << (w.end_ms ? std::to_string(*w.end_ms) : "none") << "}";
}

namespace {

ScheduleWindows open_until(std::int64_t end, std::optional<std::int64_t> next_start) {
    return ScheduleWindows{true, next_start, end};
}

ScheduleWindows closed(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    return ScheduleWindows{false, start, end};
}

// 2024-03-04 is a Monday.
const std::int64_t kMonday0900 = 1709542800000; // 2024-03-04T09:00Z
const std::int64_t kMonday0930 = 1709544600000; // 2024-03-04T09:30Z

TEST(ScheduleWindows, WeeklyCases) {
    const FixedZone utc(0);
    const std::int64_t monday_midnight = kMonday0900 - 9 * kHour;
    struct Case {
        const char* desc;
        std::vector<AccessSchedule> schedules;
        std::int64_t now;
        ScheduleWindows expected;
    };
    const std::vector<Case> cases = {
        {"no schedules", {}, kMonday0930, closed(std::nullopt, std::nullopt)},
        {"every day from midnight, at midnight",
         {every(-1, 0, 0, 1440)},
         monday_midnight,
         open_until(monday_midnight + kDay, monday_midnight + kDay)},
        {"any negative weekday is every day",
         {every(-7, 0, 0, 1440)},
         monday_midnight + kMinute,
         open_until(monday_midnight + kDay, monday_midnight + kDay)},
        {"Monday 09:00 for an hour, at 09:30",
         {every(1, 9, 0, 60)},
         kMonday0930,
         open_until(kMonday0900 + kHour, kMonday0900 + 7 * kDay)},
        {"with a Sunday 23:30 day-long window the later end wins",
         {every(1, 9, 0, 60), every(0, 23, 30, 1440)},
         kMonday0930,
         open_until(monday_midnight + 23 * kHour + 30 * kMinute,
                    monday_midnight + 6 * kDay + 23 * kHour + 30 * kMinute)},
        {"at the window's end it is closed",
         {every(1, 9, 0, 60)},
         kMonday0900 + kHour,
         closed(kMonday0900 + 7 * kDay, kMonday0900 + 7 * kDay + kHour)},
        {"ended yesterday, next one six days ahead",
         {every(0, 9, 0, 60)},
         kMonday0930,
         closed(kMonday0900 + 6 * kDay, kMonday0900 + 6 * kDay + kHour)},
        {"later today",
         {every(1, 18, 0, 30)},
         kMonday0930,
         closed(monday_midnight + 18 * kHour, monday_midnight + 18 * kHour + 30 * kMinute)},
        {"the earliest next window wins",
         {every(3, 8, 0, 10), every(2, 8, 0, 10), every(-1, 8, 0, 10)},
         kMonday0930,
         closed(monday_midnight + kDay + 8 * kHour, monday_midnight + kDay + 8 * kHour + 10 * kMinute)},
        {"windows do not chain",
         {every(1, 9, 0, 60), every(1, 9, 45, 60)},
         kMonday0930,
         open_until(kMonday0900 + kHour, kMonday0900 + 45 * kMinute)},
        {"hour 24 never opens", {every(-1, 24, 0, 60)}, kMonday0930, closed(std::nullopt, std::nullopt)},
        {"minute 60 never opens", {every(-1, 9, 60, 60)}, kMonday0930, closed(std::nullopt, std::nullopt)},
        {"weekday 7 never opens", {every(7, 9, 0, 60)}, kMonday0930, closed(std::nullopt, std::nullopt)},
        {"zero duration never contains now",
         {every(1, 9, 30, 0)},
         kMonday0930,
         closed(kMonday0930 + 7 * kDay, kMonday0930 + 7 * kDay)},
        {"a huge duration saturates",
         {every(1, 9, 0, 0xffffffff)},
         kMonday0930,
         open_until(kMonday0900 + std::int64_t{0xffffffff} * kMinute, kMonday0900 + 7 * kDay)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(schedule_windows(c.schedules, c.now, utc), c.expected) << c.desc;
}

TEST(ScheduleWindows, LocalOffsetDecidesTheDay) {
    // 2024-03-04T23:30Z is already Tuesday 01:30 at UTC+2.
    const FixedZone plus_two(2 * 3600);
    const std::int64_t now = kMonday0900 + 14 * kHour + 30 * kMinute;
    const std::int64_t tuesday_local_0100 = kMonday0900 + 14 * kHour; // 01:00 at UTC+2
    EXPECT_EQ(schedule_windows(std::vector{every(2, 1, 0, 60)}, now, plus_two),
              open_until(tuesday_local_0100 + kHour, tuesday_local_0100 + 7 * kDay));
    EXPECT_EQ(schedule_windows(std::vector{every(1, 1, 0, 60)}, now, plus_two),
              closed(tuesday_local_0100 + 6 * kDay, tuesday_local_0100 + 6 * kDay + kHour));
}

// Expected instants below were computed with Python's zoneinfo.
TEST(ScheduleWindows, RealZonesAcrossDaylightSaving) {
    struct Case {
        const char* desc;
        const char* tz;
        AccessSchedule schedule;
        std::int64_t now;
        ScheduleWindows expected;
    };
    const std::vector<Case> cases = {
        // Berlin skips 02:00-03:00 on Sunday 2024-03-31.
        {"Berlin: skipped 02:30 does not open that day", "Europe/Berlin", every(-1, 2, 30, 60),
         1711847400000 /* 03-31 03:10 CEST */, closed(1711931400000, 1711931400000 + kHour) /* 04-01 02:30 */},
        {"Berlin: the day before opens normally", "Europe/Berlin", every(-1, 2, 30, 60),
         1711763100000 /* 03-30 02:45 CET */, open_until(1711762200000 + kHour, 1711931400000)},
        // Berlin repeats 02:00-03:00 on Sunday 2024-10-27: the window starts at the first 02:30.
        {"Berlin: repeated 02:30, first pass", "Europe/Berlin", every(0, 2, 30, 30), 1729989900000 /* first 02:45 */,
         open_until(1729989000000 + 30 * kMinute, 1729989000000 + 7 * kDay + kHour)},
        {"Berlin: repeated 02:30, second pass", "Europe/Berlin", every(-1, 2, 30, 30), 1729993500000 /* second 02:45 */,
         closed(1730079000000, 1730079000000 + 30 * kMinute) /* 10-28 02:30 */},
        // New York skips 02:00-03:00 on Sunday 2024-03-10 and repeats 01:00-02:00 on 2024-11-03.
        {"New York: skipped 02:15", "America/New_York", every(-1, 2, 15, 120), 1710054000000 /* 03-10 03:00 */,
         closed(1710137700000, 1710137700000 + 2 * kHour) /* 03-11 02:15 */},
        {"New York: repeated 01:30, second pass", "America/New_York", every(-1, 1, 30, 30),
         1730616000000 /* second 01:40 */, closed(1730701800000, 1730701800000 + 30 * kMinute)},
        {"New York: repeated 01:30, a long window still open", "America/New_York", every(-1, 1, 30, 90),
         1730616000000 /* second 01:40 */, open_until(1730611800000 + 90 * kMinute, 1730701800000)},
    };
    for (const auto& c : cases) {
        testing::ZoneScope scope(c.tz);
        EXPECT_EQ(schedule_windows(std::vector{c.schedule}, c.now), c.expected) << c.desc;
    }
}

} // namespace
} // namespace omba::access
