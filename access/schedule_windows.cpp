#include "access/schedule_windows.h"

#include <algorithm>
#include <limits>

#include "base/saturating.h"

namespace omba::access {

namespace {

constexpr std::int64_t kMinuteMs = 60000;

struct Window {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

} // namespace

ScheduleWindows schedule_windows(std::span<const AccessSchedule> schedules, std::int64_t now_ms,
                                 const LocalZone& zone) {
    const LocalDate today = zone.date_of(now_ms);
    bool open = false;
    std::int64_t current_end = std::numeric_limits<std::int64_t>::min();
    std::optional<Window> next;
    for (const AccessSchedule& schedule : schedules) {
        if (schedule.hour > 23 || schedule.minute > 59)
            continue;
        for (int offset = -7; offset <= 7; ++offset) {
            const LocalDate day = LocalZone::add_days(today, offset);
            if (schedule.weekday >= 0 && schedule.weekday != day.weekday)
                continue;
            std::optional<std::int64_t> start = zone.instant_of(day, schedule.hour, schedule.minute);
            if (!start)
                continue; // the clocks skip that local time on this day
            const std::int64_t end =
                saturating_add(*start, static_cast<std::int64_t>(schedule.duration_mins) * kMinuteMs);
            if (*start <= now_ms && now_ms < end) {
                open = true;
                current_end = std::max(current_end, end);
            } else if (*start > now_ms && (!next || *start < next->start)) {
                next = Window{*start, end};
            }
        }
    }
    ScheduleWindows out;
    if (open) {
        out.open = true;
        out.end_ms = current_end;
        if (next)
            out.start_ms = next->start;
    } else if (next) {
        out.start_ms = next->start;
        out.end_ms = next->end;
    }
    return out;
}

} // namespace omba::access
