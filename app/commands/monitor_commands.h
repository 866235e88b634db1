#pragma once

// Monitoring as the page and the shell's start-up drive it.

#include "app/shell/app_handle.h"
#include "base/json/value.h"
#include "base/result.h"

namespace omba::commands::monitor {

/// The status record the page polls: the monitor's status with the judge,
/// permissions, decider, language model, traces, governance, protection,
/// overlay and secure-input facts the screens explain themselves with.
/// Degrades to null where a part is missing; fails only without a Duvire.
[[nodiscard]] Result<json::Value> status_value();

/// Starts the monitor on the desktop device with a fresh `ShellSink` and
/// refreshes the tray; asks for no permission. Fails without a Duvire or
/// with the start's own text.
[[nodiscard]] Status start(const shell::AppHandle& app);

} // namespace omba::commands::monitor
