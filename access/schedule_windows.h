#pragma once

// The weekly windows in which the scheduled unlock method is open, worked out
// for one instant in the machine's local time.

#include <cstdint>
#include <optional>
#include <span>

#include "access/access_settings.h"
#include "access/local_zone.h"

namespace omba::access {

struct ScheduleWindows {
    bool open = false;                    // some window contains the instant
    std::optional<std::int64_t> start_ms; // open: next window starting later; closed: next window's start
    std::optional<std::int64_t> end_ms;   // open: latest end among the open windows; closed: next window's end

    bool operator==(const ScheduleWindows&) const = default;
};

/// Looks at every schedule on the 15 local days from a week before to a week
/// after `now_ms`. A schedule at an impossible hour or minute, or at a local
/// time the clocks skip that day, does not open on that day.
ScheduleWindows schedule_windows(std::span<const AccessSchedule> schedules, std::int64_t now_ms,
                                 const LocalZone& zone = SystemZone::instance());

} // namespace omba::access
