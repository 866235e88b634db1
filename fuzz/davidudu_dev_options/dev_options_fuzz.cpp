// Two small readers of a development run's settings: the shield stand-in's
// screen list (from its environment) and the watchdog timings (from the
// command line). The first byte picks the reader. Any text is either refused
// or gives values every later step can use: screens with a size, windows whose
// message fits, timings above zero.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "davidudu/daemon/dev_options.h"
#include "davidudu/daemon/shield.h"

namespace {

using namespace omba::davidudu::daemon;

void screens(std::string_view text) {
    auto read = shield::parse_screens(text);
    if (!read)
        return;
    for (const shield::WindowLayout& window : shield::shield_layout(*read)) {
        if (window.content.width <= 0 || window.content.height <= 0)
            std::abort();
        if (window.message.width < 0 || window.message.width > 760 || window.message.height != 240)
            std::abort();
    }
}

void timings(std::string_view text) {
    RunConfig config;
    omba::Status set = set_watchdog_timings(config, text);
    if (!set.ok()) {
        if (set.error().message.empty())
            std::abort();
        return;
    }
    const WatchdogPeriods& p = config.watchdog_periods;
    for (int64_t value : {config.relaunch_after_ms, config.relaunch_spacing_ms, config.start_grace_ms, p.tick_ms,
                          p.stop_poll_ms, p.wake_gap_ms, p.away_log_ms, p.clock_jump_ms, p.clock_step_ms,
                          p.shield_check_ms, p.duty_ms, p.boot_stamp_ms, p.gate_save_ms})
        if (value <= 0)
            std::abort();
    if (config.relaunch_attempts == 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        screens(text);
    else
        timings(text);
    return 0;
}
