#pragma once

// The full-screen shield: a process of its own, started by the platform in
// the person's session with the verb "shield", that covers every screen with
// one window and keeps it there until SIGTERM or SIGINT.
//
// This build has no window server to draw on, so the shield is a stand-in
// that lays its windows out exactly as the desktop one would, logs what it
// shows and otherwise behaves like the real process: it stays up, answers the
// same signals and ends with the same statuses. Its screens come from the
// environment (see `kScreensVariable`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "davidudu/daemon/args.h"

namespace omba::davidudu::daemon::shield {

/// A rectangle in points, origin at the bottom left as the desktop counts.
struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Frame&) const = default;
};

/// One shield window: its content rectangle (the screen's frame) and, in the
/// window's own coordinates, where its two labels sit.
struct WindowLayout {
    Frame content;
    Frame message; ///< the wrapping message label
    Frame product; ///< the one-line "Omba" label above it

    bool operator==(const WindowLayout&) const = default;
};

/// While the shield runs: no Dock, no menu bar, no process switching, no
/// Force Quit, no logout, no hiding (2 + 8 + 32 + 64 + 128 + 256).
inline constexpr uint64_t kPresentationOptions = 490;
/// The ordinary desktop, put back before the shield exits.
inline constexpr uint64_t kOrdinaryPresentation = 0;
inline constexpr std::string_view kProductLabel = "Omba";

/// The message shown when the verb is given no text.
inline constexpr std::string_view kDefaultMessage = "Omba Duvire is not running.";

/// The returned status when there is no screen to cover.
inline constexpr int kNoScreen = 3;

/// The stand-in's screens: unset means one 1440 × 900 screen; "" or "none"
/// means no screen; otherwise a comma-separated list of "WxH" or "WxH+X+Y",
/// or "@" and a file holding such a list, read again every second so that
/// screens can come and go while the shield runs.
inline constexpr const char* kScreensVariable = "OMBA_SHIELD_SCREENS";

/// The window for one screen.
WindowLayout window_layout(const Frame& screen);

/// One window per screen, in the screens' order.
std::vector<WindowLayout> shield_layout(const std::vector<Frame>& screens);

/// Reads a screen list in the form of `kScreensVariable`; none for a text
/// that is not such a list.
std::optional<std::vector<Frame>> parse_screens(std::string_view text);

/// The verb "shield": the "--text" message (the default when absent), the
/// pid written to "--pidfile" when given (a failure is ignored), NUL bytes
/// shown as spaces; answers what `omba_shield_run` answers.
int run_shield_verb(const Args& args);

} // namespace omba::davidudu::daemon::shield

/// Covers every screen with the message (empty when `text` is null) until
/// SIGTERM or SIGINT, which end the process with status 0. Returns 3 at once
/// when there is no screen.
extern "C" int omba_shield_run(const char* text);
