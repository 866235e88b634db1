#pragma once

// The tamper vocabulary shared by both programs and the household.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/record.h"

namespace omba::protect {

/// The enumerator's position is the kind's number (0 to 15).
enum class TamperKind : uint8_t {
    AppStopped,
    AppRelaunched,
    DaviduduStopped,
    PermissionRevoked,
    ClockChanged,
    DebuggingEnabled,
    SafeBoot,
    BootGap,
    DnsChanged,
    NetworkBypass,
    UninstallAttempt,
    AdminChanged,
    FilesModified,
    OverlayDefeated,
    HiddenScreen,
    Other,
};

struct TamperEvent {
    TamperKind kind = TamperKind::Other;
    /// Milliseconds since the Unix epoch; signed, a clock set back may give
    /// any value.
    int64_t at_ms = 0;
    /// Left out of the JSON when empty.
    std::string detail;
    /// The protector has already undone the change.
    bool repaired = false;

    bool operator==(const TamperEvent&) const = default;
};

} // namespace omba::protect

namespace omba::json {

template <> struct Enum<protect::TamperKind> {
    static constexpr std::string_view name = "TamperKind";
    static constexpr std::array<std::string_view, 16> words{
        "app_stopped",    "app_relaunched",    "davidudu_stopped",  "permission_revoked",
        "clock_changed",  "debugging_enabled", "safe_boot",         "boot_gap",
        "dns_changed",    "network_bypass",    "uninstall_attempt", "admin_changed",
        "files_modified", "overlay_defeated",  "hidden_screen",     "other"};
};

template <> struct Record<protect::TamperEvent> {
    using R = protect::TamperEvent;
    static constexpr std::string_view name = "TamperEvent";
    static constexpr auto members =
        json::members(required("kind", &R::kind), required("at_ms", &R::at_ms),
                      defaulted("detail", &R::detail, SkipIfEmpty), defaulted("repaired", &R::repaired));
};

} // namespace omba::json
