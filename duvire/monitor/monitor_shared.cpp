#include "duvire/monitor/monitor_shared.h"

namespace omba::monitor {

bool MonitorShared::paused(int64_t now_ms) {
    auto locked = pause.lock();
    if (locked.poisoned())
        return false;
    if (std::holds_alternative<PausedIndefinitely>(*locked))
        return true;
    if (const auto* until = std::get_if<PausedUntil>(&*locked))
        return until->until_ms > now_ms;
    return false;
}

void MonitorShared::error(std::string message) {
    auto locked = status.lock();
    if (locked.poisoned())
        return;
    locked->last_error = std::move(message);
}

} // namespace omba::monitor
