#pragma once

// What a development run may be given beyond the installed daemon's options,
// so that a try-out or a test can stand a whole machine in for macOS: its
// system tools, its console and shorter watchdog timings. The installed
// daemon refuses all of them.

#include "base/result.h"
#include "davidudu/daemon/args.h"
#include "davidudu/daemon/run.h"

namespace omba::davidudu::daemon {

/// Reads "--upstream ADDRESS:PORT" (the only resolver forwarded to),
/// "--tools DIR" (stand-ins for the system tools, run for real instead of
/// recorded), "--console FILE" (its owner counts as the console user) and
/// "--timings name=ms,…" (the watchdog's timings and periods by their field
/// names) into `config`; each is refused outside a dev run.
[[nodiscard]] Status read_dev_options(const Args& args, RunConfig& config);

/// Sets the named watchdog timings, "relaunch_after_ms=500,tick_ms=100".
[[nodiscard]] Status set_watchdog_timings(RunConfig& config, std::string_view list);

} // namespace omba::davidudu::daemon
