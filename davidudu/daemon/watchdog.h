#pragma once

// Why the screen must be covered, and what a decision asks to be done outside
// the state: the cover reasons the watchdog and the request handler set, the
// effects they collect under the state lock, and the watchdog's own record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protect/intervention.h"
#include "protect/tamper.h"
#include "wire/records.h"

namespace omba::davidudu::daemon {

/// A higher kind wins over a lower one.
enum class CoverKind : uint8_t {
    DuvireRequest = 0, ///< the Duvire's own shield request
    DuvireBlind = 1,   ///< the Duvire cannot see the screen
    DuvireGone = 2,    ///< the Duvire stopped and did not come back
};

inline constexpr std::string_view kBlindCoverText =
    "Omba can't see the screen. Turn Screen Recording and Accessibility back on for Omba Duvire to continue.";
inline constexpr std::string_view kGoneCoverText =
    "Omba Duvire stopped and did not come back. The screen stays covered until it runs again.";

struct CoverReason {
    CoverKind kind = CoverKind::DuvireRequest;
    std::string text;

    bool operator==(const CoverReason&) const = default;
};

namespace effect {
/// Start the Duvire again in the console user's session.
struct Relaunch {
    bool operator==(const Relaunch&) const = default;
};
/// Show the shield with `text`, replacing one that shows another text.
struct ShowShield {
    std::string text;
    bool operator==(const ShowShield&) const = default;
};
struct HideShield {
    bool operator==(const HideShield&) const = default;
};
struct Tamper {
    protect::TamperEvent event;
    bool operator==(const Tamper&) const = default;
};
} // namespace effect

using Effect = std::variant<effect::Relaunch, effect::ShowShield, effect::HideShield, effect::Tamper>;
using Effects = std::vector<Effect>;

/// The four timings the watchdog takes from the run configuration.
struct WatchdogTimings {
    int64_t relaunch_after_ms = 10000;
    int64_t relaunch_spacing_ms = 15000;
    int64_t start_grace_ms = 60000;
    uint32_t relaunch_attempts = 3;
};

/// The watchdog's own periods (the Duvire's timings are `WatchdogTimings`).
struct WatchdogPeriods {
    int64_t tick_ms = 1000;         ///< between two ticks
    int64_t stop_poll_ms = 50;      ///< how often the stop flags are read while waiting for a tick
    int64_t wake_gap_ms = 5000;     ///< a longer gap between two ticks was sleep or a stall
    int64_t away_log_ms = 30000;    ///< a gap longer than this is logged
    int64_t clock_jump_ms = 120000; ///< a wall clock moved further than this is a tamper event
    int64_t clock_step_ms = 1000;   ///< a wall clock moved further than this had its timers carried along
    int64_t shield_check_ms = 5000; ///< a missing shield is put back at most this often
    int64_t duty_ms = 30000;        ///< between two runs of verify and the upstream refresh
    int64_t boot_stamp_ms = 30000;  ///< between two alive stamps of "boot.json"
    int64_t gate_save_ms = 30000;   ///< between two saves of a waiting delayed-access request
};

/// The watchdog's and the cover's state, kept inside the Davidudu's state and
/// guarded by its lock. Instants are wall-clock milliseconds since the epoch.
struct Watchdog {
    std::optional<int64_t> last_heartbeat_ms;
    std::optional<int64_t> last_relaunch_ms;
    std::optional<int64_t> planned_stop_until_ms;
    std::optional<int64_t> blind_since_ms;
    std::optional<wire::AppStatus> duvire_status;
    std::vector<CoverReason> covers; // at most one of each kind
    std::optional<std::string> shown_cover;
    bool console_present = false;
    uint32_t console_uid = 0;
    WatchdogTimings timings;
    int64_t session_start_ms = 0;
    uint32_t attempts = 0;
    bool gone_reported = false;
    /// The (wall, monotonic) clocks at the previous tick.
    std::optional<std::pair<int64_t, int64_t>> clock_baseline;

    /// Drops the reason of `kind`, then holds `text` for it when given.
    void set_cover(CoverKind kind, std::optional<std::string> text);

    /// Appends at most one effect: a show when the wanted text is not the one
    /// shown, a hide when nothing is wanted and something is shown.
    void cover_effects(Effects& effects);

    /// The Duvire's shield request: its intervention's text (a hold's reason)
    /// becomes the request reason, none removes it; answers the effects.
    Effects duvire_cover(const std::optional<protect::Intervention>& intervention);

    /// The text of the winning reason, or none.
    std::optional<std::string> wanted_cover() const;
};

/// The text an intervention puts on the shield.
std::string intervention_text(const protect::Intervention& intervention);

} // namespace omba::davidudu::daemon
