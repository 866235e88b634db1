#pragma once

// The menu's status lines and enabled states, computed from what the Duvire
// says now.

#include <cstdint>

#include "app/tray/menu.h"
#include "app/tray/texts.h"
#include "app/tray/tray_duvire.h"

namespace omba::tray {

/// What the menu should show: `overlay_mode` is the native overlay's mode
/// (0 when no cover, lock or hold is up).
MenuReading read_menu(TrayDuvire& duvire, std::int64_t now_ms, int overlay_mode,
                      const OffsetAt& offset_at = system_offset_at);

/// An intervention is on screen: the overlay is up, or the monitor status shows one.
bool intervention_shown(int overlay_mode, const monitor::MonitorStatus& status);

} // namespace omba::tray
