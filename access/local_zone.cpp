#include "access/local_zone.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace omba::access {

namespace {

constexpr std::int64_t kDaySecs = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

LocalDate civil_from_days(std::int64_t z) {
    const std::int64_t days = z;
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    LocalDate out;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2));
    // 1970-01-01 was a Thursday.
    out.weekday = static_cast<int>(((days % 7) + 11) % 7);
    return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The local wall-clock reading, as seconds counted as if the zone were UTC.
std::int64_t local_seconds(const LocalDate& date, int hour, int minute) {
    return days_from_civil(date.year, date.month, date.day) * kDaySecs + hour * 3600 + minute * 60;
}

// Local time minus UTC at `instant_secs`, as the C library reports it.
std::int64_t system_offset(std::int64_t instant_secs) {
    std::time_t t = static_cast<std::time_t>(instant_secs);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr)
        return 0;
    return tm.tm_gmtoff;
}

} // namespace

LocalDate LocalZone::add_days(const LocalDate& date, int days) {
    return civil_from_days(days_from_civil(date.year, date.month, date.day) + days);
}

LocalDate SystemZone::date_of(std::int64_t instant_ms) const {
    ::tzset();
    std::int64_t secs = floor_div(instant_ms, 1000);
    return civil_from_days(floor_div(secs + system_offset(secs), kDaySecs));
}

std::optional<std::int64_t> SystemZone::instant_of(const LocalDate& date, int hour, int minute) const {
    ::tzset();
    const std::int64_t wall = local_seconds(date, hour, minute);
    // Every offset in force near that wall time gives one candidate instant;
    // a candidate counts when the zone, at that instant, really shows that
    // wall time. Zones change offset at most a few times a year, so sampling
    // every six hours over three days finds each offset that could apply.
    std::vector<std::int64_t> offsets;
    for (int k = -6; k <= 6; ++k) {
        std::int64_t offset = system_offset(wall + k * 6 * 3600);
        if (std::find(offsets.begin(), offsets.end(), offset) == offsets.end())
            offsets.push_back(offset);
    }
    std::optional<std::int64_t> earliest;
    for (std::int64_t offset : offsets) {
        std::int64_t candidate = wall - offset;
        if (candidate + system_offset(candidate) != wall)
            continue;
        if (!earliest || candidate < *earliest)
            earliest = candidate;
    }
    if (!earliest)
        return std::nullopt;
    return *earliest * 1000;
}

const SystemZone& SystemZone::instance() {
    static const SystemZone zone;
    return zone;
}

LocalDate FixedZone::date_of(std::int64_t instant_ms) const {
    return civil_from_days(floor_div(floor_div(instant_ms, 1000) + m_offset_secs, kDaySecs));
}

std::optional<std::int64_t> FixedZone::instant_of(const LocalDate& date, int hour, int minute) const {
    return (local_seconds(date, hour, minute) - m_offset_secs) * 1000;
}

} // namespace omba::access
