#pragma once

// How the Duvire's access gate may be opened. Embedded in the settings record
// and sent to the Davidudu's gate, so the JSON forms bind both programs.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace omba::access {

/// One weekly window in the machine's local time. Values are held as read;
/// only configuring the gate drops out-of-range windows.
struct AccessSchedule {
    /// 0 = Sunday ... 6 = Saturday; -1 (any negative) = every day.
    int8_t weekday = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint32_t duration_mins = 0;

    bool operator==(const AccessSchedule&) const = default;
};

struct AccessSettings {
    bool password_enabled = true;
    bool sentence_enabled = false;
    bool delayed_enabled = false;
    uint64_t delay_mins = 120;
    uint64_t window_mins = 5;
    bool scheduled_enabled = false;
    std::vector<AccessSchedule> schedules;

    bool operator==(const AccessSettings&) const = default;
};

} // namespace omba::access

namespace omba::json {

template <> struct Record<access::AccessSchedule> {
    using R = access::AccessSchedule;
    static constexpr std::string_view name = "AccessSchedule";
    static constexpr auto members =
        json::members(required("weekday", &R::weekday), required("hour", &R::hour), required("minute", &R::minute),
                      required("duration_mins", &R::duration_mins));
};

template <> struct Record<access::AccessSettings> {
    using R = access::AccessSettings;
    static constexpr std::string_view name = "AccessSettings";
    static constexpr auto members = json::members(
        defaulted("password_enabled", &R::password_enabled), defaulted("sentence_enabled", &R::sentence_enabled),
        defaulted("delayed_enabled", &R::delayed_enabled), defaulted("delay_mins", &R::delay_mins),
        defaulted("window_mins", &R::window_mins), defaulted("scheduled_enabled", &R::scheduled_enabled),
        defaulted("schedules", &R::schedules));
};

} // namespace omba::json
