#pragma once

// How the monitor describes itself: its status, published after every pass
// and read by the user interface, the tray and the Davidudu heartbeat, and
// the last accessibility read. Both keep their declared key order and write
// every absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "duvire/judge/chain_outcome.h"
#include "duvire/platform/records.h"
#include "protect/intervention.h"

namespace omba::monitor {

/// The last accessibility read.
struct A11yDebug {
    int64_t at_ms = 0;
    uint64_t chars = 0; ///< Unicode scalar values of the visible and off-screen lines
    uint32_t nodes = 0;
    uint32_t images = 0;
    uint64_t walk_ms = 0; ///< the read's own figure, or the measured time when it gives 0
    bool has_url = false;
    bool changed = false; ///< the whole-text fingerprint differs from the previous read's

    bool operator==(const A11yDebug&) const = default;
};

struct MonitorStatus {
    bool running = false;
    bool paused = false;
    std::optional<int64_t> paused_until_ms;
    bool sighted = false;
    bool holding = false;
    std::optional<std::string> hold_reason;
    bool judge_ready = false;
    judge::ChainOutcome judge;
    std::optional<int64_t> last_judged_ms;
    std::optional<int64_t> last_signal_ms;
    std::optional<protect::Intervention> showing;
    std::vector<platform::Permission> permissions;
    platform::SensorCaps caps;
    std::string enforcement_tier;
    uint32_t displays = 0;
    uint64_t frames_attached = 0;
    std::optional<A11yDebug> a11y;
    uint64_t text_check_ms = 0;
    std::optional<uint64_t> screen_check_ms;
    bool capture_keystrokes = false;
    std::optional<std::string> last_error;
    uint64_t ticks = 0;
    uint64_t mirel_checks = 0;
    std::optional<uint64_t> last_mirel_ms;
    uint64_t image_checks = 0;
    std::optional<uint64_t> last_local_ms;

    bool operator==(const MonitorStatus&) const = default;
};

} // namespace omba::monitor

namespace omba::json {

template <> struct Record<monitor::A11yDebug> {
    using A = monitor::A11yDebug;
    static constexpr std::string_view name = "A11yDebug";
    static constexpr auto members =
        json::members(required("at_ms", &A::at_ms), required("chars", &A::chars), required("nodes", &A::nodes),
                      required("images", &A::images), required("walk_ms", &A::walk_ms),
                      required("has_url", &A::has_url), required("changed", &A::changed));
};

template <> struct Record<monitor::MonitorStatus> {
    using S = monitor::MonitorStatus;
    static constexpr std::string_view name = "MonitorStatus";
    static constexpr auto members = json::members(
        required("running", &S::running), required("paused", &S::paused),
        optional("paused_until_ms", &S::paused_until_ms), required("sighted", &S::sighted),
        required("holding", &S::holding), optional("hold_reason", &S::hold_reason),
        required("judge_ready", &S::judge_ready), required("judge", &S::judge),
        optional("last_judged_ms", &S::last_judged_ms), optional("last_signal_ms", &S::last_signal_ms),
        optional("showing", &S::showing), required("permissions", &S::permissions), required("caps", &S::caps),
        required("enforcement_tier", &S::enforcement_tier), required("displays", &S::displays),
        required("frames_attached", &S::frames_attached), optional("a11y", &S::a11y),
        required("text_check_ms", &S::text_check_ms), optional("screen_check_ms", &S::screen_check_ms),
        required("capture_keystrokes", &S::capture_keystrokes), optional("last_error", &S::last_error),
        required("ticks", &S::ticks), required("mirel_checks", &S::mirel_checks),
        optional("last_mirel_ms", &S::last_mirel_ms), required("image_checks", &S::image_checks),
        optional("last_local_ms", &S::last_local_ms));
};

} // namespace omba::json
