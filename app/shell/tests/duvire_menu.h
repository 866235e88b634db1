#pragma once

// The Duvire's tray menu as it is created, for the tests of the stand-in.

#include "app/shell/tray_standin.h"

namespace omba::shell::testing {

inline TrayItem duvire_tray(RgbaImage icon = {}) {
    using E = MenuEntry;
    return TrayItem{"main",
                    {E::item("status", "Starting\u2026", false), E::item("judge", "Judge: \u2014", false),
                     E::item("garden", "Not connected to a household", false), E::separator(),
                     E::item("open", "Open Omba Duvire", true), E::item("settings", "Settings\u2026", true),
                     E::separator(), E::item("pause15", "Pause for 15 minutes", true),
                     E::item("pause60", "Pause for 1 hour", true), E::item("resume", "Resume monitoring", false),
                     E::item("sync", "Check for updates now", false), E::separator(),
                     E::item("quit", "Quit Omba Duvire", true)},
                    true,
                    "Omba Duvire",
                    std::nullopt,
                    std::move(icon),
                    false};
}

} // namespace omba::shell::testing
