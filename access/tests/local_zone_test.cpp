#include "access/local_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "access/tests/zone_scope.h"

namespace omba::access {
namespace {

// 2024-03-31 01:00 UTC: Berlin moves from 02:00 CET to 03:00 CEST.
// 2024-10-27 01:00 UTC: Berlin moves from 03:00 CEST back to 02:00 CET.
// 2024-03-10 07:00 UTC: New York moves from 02:00 EST to 03:00 EDT.
// 2024-11-03 06:00 UTC: New York moves from 02:00 EDT back to 01:00 EST.
constexpr std::int64_t kHour = 3600 * 1000;
constexpr std::int64_t kMinute = 60 * 1000;

TEST(LocalZone, CalendarArithmetic) {
    struct Case {
        const char* desc;
        LocalDate from;
        int days;
        LocalDate to;
    };
    const std::vector<Case> cases = {
        {"epoch", {1970, 1, 1, 4}, 0, {1970, 1, 1, 4}},
        {"back over the epoch", {1970, 1, 1, 4}, -1, {1969, 12, 31, 3}},
        {"leap day", {2024, 2, 28, 3}, 1, {2024, 2, 29, 4}},
        {"over a year end", {2024, 12, 28, 6}, 7, {2025, 1, 4, 6}},
        {"week back", {2024, 3, 4, 1}, -7, {2024, 2, 26, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalZone::add_days(c.from, c.days), c.to) << c.desc;
}

TEST(LocalZone, FixedOffset) {
    FixedZone zone(2 * 3600);
    // 2024-03-04 (a Monday) 22:30 UTC is 00:30 on Tuesday the 5th at UTC+2.
    const std::int64_t instant = 1709591400000;
    EXPECT_EQ(zone.date_of(instant), (LocalDate{2024, 3, 5, 2}));
    EXPECT_EQ(zone.instant_of({2024, 3, 5, 2}, 0, 30), instant);
    EXPECT_EQ(FixedZone(0).date_of(-1), (LocalDate{1969, 12, 31, 3}));
}

TEST(LocalZone, SystemZoneAcrossDaylightSaving) {
    struct Case {
        const char* desc;
        const char* tz;
        LocalDate date;
        int hour;
        int minute;
        std::optional<std::int64_t> instant;
    };
    const std::int64_t berlin_spring = 1711846800000; // 2024-03-31T01:00Z
    const std::int64_t berlin_autumn = 1729990800000; // 2024-10-27T01:00Z
    const std::int64_t york_spring = 1710054000000;   // 2024-03-10T07:00Z
    const std::int64_t york_autumn = 1730613600000;   // 2024-11-03T06:00Z
    const std::vector<Case> cases = {
        {"Berlin before the gap", "Europe/Berlin", {2024, 3, 31, 0}, 1, 59, berlin_spring - kMinute},
        {"Berlin in the gap", "Europe/Berlin", {2024, 3, 31, 0}, 2, 30, std::nullopt},
        {"Berlin after the gap", "Europe/Berlin", {2024, 3, 31, 0}, 3, 0, berlin_spring},
        {"Berlin repeated hour: earlier", "Europe/Berlin", {2024, 10, 27, 0}, 2, 30, berlin_autumn - 30 * kMinute},
        {"Berlin after the repeat", "Europe/Berlin", {2024, 10, 27, 0}, 3, 0, berlin_autumn + kHour},
        {"Berlin summer", "Europe/Berlin", {2024, 7, 1, 1}, 12, 0, 1719828000000},
        {"New York in the gap", "America/New_York", {2024, 3, 10, 0}, 2, 0, std::nullopt},
        {"New York after the gap", "America/New_York", {2024, 3, 10, 0}, 3, 0, york_spring},
        {"New York repeated hour: earlier", "America/New_York", {2024, 11, 3, 0}, 1, 30, york_autumn - 30 * kMinute},
        {"UTC", "UTC", {2024, 3, 10, 0}, 2, 0, 1710036000000},
    };
    for (const auto& c : cases) {
        testing::ZoneScope scope(c.tz);
        EXPECT_EQ(SystemZone::instance().instant_of(c.date, c.hour, c.minute), c.instant) << c.desc;
        if (c.instant) {
            EXPECT_EQ(SystemZone::instance().date_of(*c.instant), LocalZone::add_days(c.date, 0)) << c.desc;
        }
    }
}

TEST(LocalZone, SystemZoneDates) {
    testing::ZoneScope scope("America/New_York");
    // 2024-03-05T03:00Z is still Monday the 4th in New York.
    EXPECT_EQ(SystemZone::instance().date_of(1709607600000), (LocalDate{2024, 3, 4, 1}));
    // Instants before the epoch.
    EXPECT_EQ(SystemZone::instance().date_of(-1), (LocalDate{1969, 12, 31, 3}));
}

} // namespace
} // namespace omba::access
