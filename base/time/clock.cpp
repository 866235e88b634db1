#include "base/time/clock.h"

#include <chrono>

namespace omba {

std::int64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t SystemClock::now_ms() const { return omba::now_ms(); }

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

} // namespace omba
